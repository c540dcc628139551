// The configuration file and the discovery of the add-on's SavedVariables
// files. Both run once, on the entry's thread, before any other thread
// exists; the results are read-only afterwards. accountName may be called
// from any thread.
#ifndef FRAYMARK_DISCOVERY_CONFIG_H_
#define FRAYMARK_DISCOVERY_CONFIG_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "discovery/locations.h"
#include "text/path.h"

namespace fraymark {

struct Config {
  std::string api_url;  // base URL of the upload service
  std::string api_key;  // bearer key; empty means no Authorization header
  std::string wow_dir;  // the game's folder; when set, the only place searched
};

// Where config.json is looked for when no -config is given.
struct ConfigEnv {
  PathStyle style = PathStyle::kPosix;
  // Full path of the executable, when known.
  std::optional<std::string> exe_path;
  // The folder of state.json, when known (it needs the environment).
  std::optional<std::string> state_dir;
};
ConfigEnv ConfigEnvAt(const Locations& where);

// The configuration file that LoadConfig reads for the -config value
// `flag_path`:
//   1. `flag_path`, exactly as given, when it is not empty;
//   2. else config.json beside the executable ("config.json" in the working
//      folder when the executable's path is unknown), when it exists;
//   3. else config.json in the state folder, when it exists (an installed
//      program's own folder is not the user's to write);
//   4. else the path of step 2, which then reads as a missing file.
// A path "exists" unless the system says there is no such file or folder: a
// file that cannot be opened is chosen, and reading it then reports why.
std::string ChooseConfigPath(const std::string& flag_path,
                             const ConfigEnv& env);

// Reads the file that ChooseConfigPath chooses. A missing file gives an
// empty Config; the errors "reading config %s: ..." and "parsing config %s:
// ..." name the chosen path. `read_from`, when given, receives the path of
// the file that was read (also when it was not valid), or "" when there is
// none.
Result<Config> LoadConfig(const std::string& flag_path, const ConfigEnv& env,
                          std::string* read_from = nullptr);

// Decodes the text of a config.json.
Result<Config> DecodeConfig(std::string_view text);

// Where and how discovery searches.
struct DiscoveryEnv {
  PathStyle style = PathStyle::kPosix;
  // Full path of the executable, when known.
  std::optional<std::string> exe_path;
  // Default game folders, searched in order with the retail form only.
  std::vector<std::string> default_dirs;
  // Gives the game folders that the installer recorded, searched like the
  // default folders after them; asked only when nothing was found before.
  // None when empty.
  std::function<std::vector<std::string>()> recorded_dirs;
  // Gives the game folders of the other launchers' prefixes, searched like
  // the default folders after the recorded ones; asked only when nothing
  // was found before. None when empty.
  std::function<std::vector<std::string>()> launcher_dirs;
};
// The running system's: the executable's path from `where`, the system's
// default, recorded and launchers' game folders.
DiscoveryEnv DiscoveryEnvAt(const Locations& where);

// The ordered list of SavedVariables files, never empty on success.
Result<std::vector<std::string>> DiscoverSavedVariables(
    const std::string& wow_dir, const DiscoveryEnv& env);

// The files found from the executable's folder and up to seven folders
// above it; empty when none.
std::vector<std::string> discoverFromExeLocation(const DiscoveryEnv& env);

// The name of the account folder of a SavedVariables path: the last element
// of the folder two levels above the file.
std::string accountName(const std::string& path);

}  // namespace fraymark

#endif  // FRAYMARK_DISCOVERY_CONFIG_H_
