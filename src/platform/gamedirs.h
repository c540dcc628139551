// The usual places of a World of Warcraft installation on this system,
// searched in order when neither wow_dir nor the executable's location
// finds a SavedVariables file. Called once, by discovery.
#ifndef FRAYMARK_PLATFORM_GAMEDIRS_H_
#define FRAYMARK_PLATFORM_GAMEDIRS_H_

#include <string>
#include <vector>

namespace fraymark {

std::vector<std::string> DefaultGameFolders();

}  // namespace fraymark

#endif  // FRAYMARK_PLATFORM_GAMEDIRS_H_
