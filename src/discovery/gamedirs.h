// The places of a World of Warcraft installation on this system, for
// discovery: the usual folders, searched in order when neither wow_dir nor
// the executable's location finds a SavedVariables file, and then the
// folders that the game's installer recorded. Called once, by discovery,
// on the entry's thread.
#ifndef FRAYMARK_DISCOVERY_GAMEDIRS_H_
#define FRAYMARK_DISCOVERY_GAMEDIRS_H_

#include <string>
#include <vector>

namespace fraymark {

std::vector<std::string> DefaultGameFolders();

// The game folders that the installer recorded in the registry (on Linux,
// in the registry of each known Wine prefix), in the order they are
// searched, each once; empty when there is no record. Never fails: a
// missing or unreadable record gives nothing.
std::vector<std::string> RecordedGameFolders();

// The game folders of the prefixes of the other launchers, searched after
// the recorded folders: on Linux, for each prefix of Bottles, Heroic,
// Steam as a Flatpak and the Steam libraries on other drives, its usual
// folders, then the folders that the installer recorded in these prefixes.
// Empty on Windows. Never fails: a missing, broken or hostile record gives
// nothing.
std::vector<std::string> LauncherGameFolders();

}  // namespace fraymark

#endif  // FRAYMARK_DISCOVERY_GAMEDIRS_H_
