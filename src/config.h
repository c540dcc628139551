// The configuration file and the discovery of the add-on's SavedVariables
// files. Both run once, on the entry's thread, before any other thread
// exists; the results are read-only afterwards. accountName may be called
// from any thread.
#ifndef FRAYMARK_CONFIG_H_
#define FRAYMARK_CONFIG_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "path.h"

namespace fraymark {

struct Config {
  std::string api_url;  // base URL of the upload service
  std::string api_key;  // bearer key; empty means no Authorization header
  std::string wow_dir;  // the game's folder; when set, the only place searched
};

// The configuration file for the -config value `path`: `path` itself when
// it is given, else config.json beside the executable.
std::string ConfigFilePath(const std::string& path);

// Reads the file that ConfigFilePath chooses. A missing file gives an empty
// Config. `read_from`, when given, receives the path of the file that was
// read (also when it was not valid), or "" when there is none.
Result<Config> LoadConfig(const std::string& path,
                          std::string* read_from = nullptr);

// Decodes the text of a config.json.
Result<Config> DecodeConfig(std::string_view text);

// Where and how discovery searches; the default is the running system's.
struct DiscoveryEnv {
  PathStyle style = PathStyle::kPosix;
  // Full path of the executable, when known.
  std::optional<std::string> exe_path;
  // Default game folders, searched in order with the retail form only.
  std::vector<std::string> default_dirs;
};
DiscoveryEnv SystemDiscoveryEnv();

// The ordered list of SavedVariables files, never empty on success.
Result<std::vector<std::string>> DiscoverSavedVariables(
    const std::string& wow_dir);
Result<std::vector<std::string>> DiscoverSavedVariables(
    const std::string& wow_dir, const DiscoveryEnv& env);

// The files found from the executable's folder and up to seven folders
// above it; empty when none.
std::vector<std::string> discoverFromExeLocation(const DiscoveryEnv& env);

// The name of the account folder of a SavedVariables path: the last element
// of the folder two levels above the file.
std::string accountName(const std::string& path);

}  // namespace fraymark

#endif  // FRAYMARK_CONFIG_H_
