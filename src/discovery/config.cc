#include "discovery/config.h"

#include <algorithm>

#include "base/filename.h"
#include "discovery/gamedirs.h"
#include "platform/sys.h"
#include "text/json.h"
#include "text/quote.h"

namespace fraymark {
namespace {

constexpr std::string_view kNoFileMessage =
    "no Fraymark.lua found \xe2\x80\x94 place the uploader anywhere inside "
    "your WoW folder (e.g. Interface\\Addons\\Fraymark\\uploader\\), or set "
    "wow_dir in config.json; also make sure the addon has recorded a match "
    "and you've /reload-ed since";

// Whether `path` names something, as far as the system tells: anything but
// "no such file or folder" counts, so that a file that cannot be read is
// still the one chosen, and its error is reported.
bool Exists(const std::string& path) {
  auto file = sys::InputFile::Open(path);
  return file || !file.error().IsNotFound();
}

// Folders above the executable's own that are searched, the own included.
constexpr int kExeSearchDepth = 8;

// True when `dir` holds an entry named exactly `name` (same case), and,
// when `want_dir`, that entry is a folder.
bool HoldsExactly(const std::string& dir, const std::string& name,
                  bool want_dir) {
  auto entries = sys::ListDir(dir);
  if (!entries) return false;
  return std::any_of(entries->begin(), entries->end(), [&](const auto& e) {
    return e.name == name && (!want_dir || e.is_dir);
  });
}

// Lists <base>[/_retail_]/WTF/Account and gives, in ascending byte order of
// the account folders' names, each <account>/SavedVariables/Fraymark.lua
// that exists with exactly that case. The base folder is taken literally.
std::vector<std::string> SearchForm(const std::string& base, bool retail,
                                    PathStyle style) {
  std::vector<std::string> parts = {base};
  if (retail) parts.push_back(kRetailFolderName);
  parts.push_back(kWtfFolderName);
  parts.push_back(kAccountFolderName);
  std::string account_dir = JoinPath(parts, style);
  std::vector<std::string> found;
  auto entries = sys::ListDir(account_dir);
  if (!entries) return found;
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    if (e.is_dir) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string account = JoinPath({account_dir, name}, style);
    std::string sv = JoinPath({account, kSavedVariablesFolderName}, style);
    if (HoldsExactly(account, kSavedVariablesFolderName, true) &&
        HoldsExactly(sv, kSavedVariablesFileName, false)) {
      found.push_back(JoinPath({sv, kSavedVariablesFileName}, style));
    }
  }
  return found;
}

}  // namespace

Result<Config> DecodeConfig(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc) return Fail(doc.error());
  Config cfg;
  if (doc->kind == JsonNode::Kind::kNull) return cfg;
  if (doc->kind != JsonNode::Kind::kObject) {
    return Fail(JsonTypeError(doc->kind, "a config object"));
  }
  const JsonTextField fields[] = {{"api_url", &cfg.api_url},
                                  {"api_key", &cfg.api_key},
                                  {"wow_dir", &cfg.wow_dir}};
  if (auto st = DecodeTextFields(*doc, fields); !st) return Fail(st.error());
  return cfg;
}

ConfigEnv ConfigEnvAt(const Locations& where) {
  ConfigEnv env;
  env.style = where.style;
  env.exe_path = where.exe_path;
  if (where.state_dir) env.state_dir = *where.state_dir;
  return env;
}

std::string ChooseConfigPath(const std::string& flag_path,
                             const ConfigEnv& env) {
  if (!flag_path.empty()) return flag_path;
  const std::string beside =
      env.exe_path
          ? JoinPath({DirName(*env.exe_path, env.style), kConfigFileName},
                     env.style)
          : std::string(kConfigFileName);
  if (Exists(beside)) return beside;
  if (env.state_dir) {
    std::string in_state =
        JoinPath({*env.state_dir, kConfigFileName}, env.style);
    if (Exists(in_state)) return in_state;
  }
  return beside;
}

Result<Config> LoadConfig(const std::string& flag_path, const ConfigEnv& env,
                          std::string* read_from) {
  const std::string chosen = ChooseConfigPath(flag_path, env);
  if (read_from != nullptr) read_from->clear();
  auto data = sys::ReadFile(chosen);
  if (!data) {
    if (data.error().IsNotFound()) return Config{};
    if (read_from != nullptr) *read_from = chosen;
    return Fail(Error::Wrap("reading config " + chosen, data.error()));
  }
  if (read_from != nullptr) *read_from = chosen;
  auto cfg = DecodeConfig(*data);
  if (!cfg) return Fail(Error::Wrap("parsing config " + chosen, cfg.error()));
  return cfg;
}

DiscoveryEnv DiscoveryEnvAt(const Locations& where) {
  DiscoveryEnv env;
  env.style = where.style;
  env.exe_path = where.exe_path;
  env.default_dirs = DefaultGameFolders();
  env.recorded_dirs = RecordedGameFolders;
  env.launcher_dirs = LauncherGameFolders;
  return env;
}

std::vector<std::string> discoverFromExeLocation(const DiscoveryEnv& env) {
  if (!env.exe_path) return {};
  std::string dir = DirName(*env.exe_path, env.style);
  for (int i = 0; i < kExeSearchDepth; ++i) {
    for (bool retail : {false, true}) {
      auto found = SearchForm(dir, retail, env.style);
      if (!found.empty()) return found;
    }
    std::string parent = DirName(dir, env.style);
    if (parent == dir) break;
    dir = parent;
  }
  return {};
}

Result<std::vector<std::string>> DiscoverSavedVariables(
    const std::string& wow_dir, const DiscoveryEnv& env) {
  if (!wow_dir.empty()) {
    auto found = SearchForm(wow_dir, true, env.style);
    if (!found.empty()) return found;
    return Fail("no Fraymark.lua under wow_dir=" + GoQuote(wow_dir) +
                "; has the addon recorded a match and the game been "
                "reloaded?");
  }
  if (auto found = discoverFromExeLocation(env); !found.empty()) return found;
  for (const auto& dir : env.default_dirs) {
    auto found = SearchForm(dir, true, env.style);
    if (!found.empty()) return found;
  }
  for (const auto& later : {env.recorded_dirs, env.launcher_dirs}) {
    if (!later) continue;
    for (const auto& dir : later()) {
      auto found = SearchForm(dir, true, env.style);
      if (!found.empty()) return found;
    }
  }
  return Fail(std::string(kNoFileMessage));
}

std::string accountName(const std::string& path) {
  PathStyle style = NativePathStyle();
  return BaseName(DirName(DirName(path, style), style), style);
}

}  // namespace fraymark
