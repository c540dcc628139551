// The usual Wine, Lutris and Steam/Proton prefixes that hold the game on
// Linux, in a fixed order: $WINEPREFIX, the default Wine prefix, the Lutris
// prefixes, then every Proton prefix of both Steam locations (prefixes in
// ascending byte order of their folder names). The recorded folders come
// from the registry files of the same prefixes, then of the prefixes that
// Lutris' game configurations name.
#include <algorithm>
#include <optional>

#include "discovery/gamedirs.h"
#include "discovery/gamerecord.h"
#include "platform/sys.h"

namespace fraymark {
namespace {

constexpr const char* kX86 = "/drive_c/Program Files (x86)/World of Warcraft";
constexpr const char* kX64 = "/drive_c/Program Files/World of Warcraft";

void AddProtonPrefixes(const std::string& steam,
                       std::vector<std::string>* out) {
  std::string compat = steam + "/steamapps/compatdata";
  auto entries = sys::ListDir(compat);
  if (!entries) return;
  std::vector<std::string> names;
  for (const auto& e : *entries) {
    if (e.is_dir) names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) out->push_back(compat + "/" + n + "/pfx");
}

std::optional<std::string> Home() {
  auto home = sys::GetEnv("HOME");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

// A known prefix and whether the default folders include its 64-bit
// "Program Files" too.
struct KnownPrefix {
  std::string path;
  bool x64 = false;
};

// The known prefixes in the order of the default folders.
std::vector<KnownPrefix> KnownPrefixes() {
  std::vector<KnownPrefix> prefixes;
  auto prefix = sys::GetEnv("WINEPREFIX");
  if (prefix && !prefix->empty()) prefixes.push_back({*prefix, true});
  auto home = Home();
  if (!home) return prefixes;
  const std::string& h = *home;
  prefixes.push_back({h + "/.wine", true});
  prefixes.push_back({h + "/Games/battlenet"});
  prefixes.push_back({h + "/Games/world-of-warcraft"});
  std::vector<std::string> proton;
  AddProtonPrefixes(h + "/.steam/steam", &proton);
  AddProtonPrefixes(h + "/.local/share/Steam", &proton);
  for (std::string& p : proton) prefixes.push_back({std::move(p)});
  return prefixes;
}

// Where Lutris keeps its game configurations: its data folder (0.5.15 and
// later), its configuration folder (earlier), and both of its Flatpak.
std::vector<std::string> LutrisConfigDirs(const std::string& home) {
  std::vector<std::string> dirs;
  auto data = sys::GetEnv("XDG_DATA_HOME");
  dirs.push_back((data && !data->empty() ? *data : home + "/.local/share") +
                 "/lutris/games");
  dirs.push_back(home + "/.config/lutris/games");
  dirs.push_back(home + "/.var/app/net.lutris.Lutris/data/lutris/games");
  dirs.push_back(home + "/.var/app/net.lutris.Lutris/config/lutris/games");
  return dirs;
}

}  // namespace

std::vector<std::string> DefaultGameFolders() {
  std::vector<std::string> dirs;
  for (const KnownPrefix& p : KnownPrefixes()) {
    dirs.push_back(p.path + kX86);
    if (p.x64) dirs.push_back(p.path + kX64);
  }
  return dirs;
}

std::vector<std::string> RecordedGameFolders() {
  std::vector<std::string> prefixes;
  auto add = [&prefixes](std::string p) {
    if (std::find(prefixes.begin(), prefixes.end(), p) == prefixes.end()) {
      prefixes.push_back(std::move(p));
    }
  };
  for (KnownPrefix& p : KnownPrefixes()) add(std::move(p.path));
  if (auto home = Home()) {
    for (std::string& p :
         LutrisConfigPrefixes(LutrisConfigDirs(*home), *home)) {
      add(std::move(p));
    }
  }
  return RecordedFoldersInPrefixes(prefixes);
}

}  // namespace fraymark
