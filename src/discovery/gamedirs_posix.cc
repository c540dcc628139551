// The usual Wine, Lutris and Steam/Proton prefixes that hold the game on
// Linux, in a fixed order: $WINEPREFIX, the default Wine prefix, the Lutris
// prefixes, then every Proton prefix of both Steam locations (prefixes in
// ascending byte order of their folder names). The recorded folders come
// from the registry files of the same prefixes, then of the prefixes that
// Lutris' game configurations name. After all of these come the prefixes
// of the other launchers: Bottles, Heroic, Steam as a Flatpak and the
// Steam libraries on other drives.
#include <algorithm>
#include <optional>

#include "discovery/gamedirs.h"
#include "discovery/gamerecord.h"
#include "discovery/launchers.h"
#include "platform/appdir.h"
#include "platform/sys.h"
#include "text/path.h"

namespace fraymark {
namespace {

constexpr const char* kX86 = "/drive_c/Program Files (x86)/World of Warcraft";
constexpr const char* kX64 = "/drive_c/Program Files/World of Warcraft";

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
  for (const char* steam : {"/.steam/steam", "/.local/share/Steam"}) {
    for (std::string& p : ProtonPrefixes(h + steam)) {
      prefixes.push_back({std::move(p)});
    }
  }
  return prefixes;
}

// $XDG_DATA_HOME, else ~/.local/share; $XDG_CONFIG_HOME, else ~/.config.
// `home` is set, so neither fails.
std::string DataHome(const std::string& home) {
  return sys::XdgBaseDir(sys::XdgBase::kData).value_or(home + "/.local/share");
}
std::string ConfigHome(const std::string& home) {
  return sys::XdgBaseDir(sys::XdgBase::kConfig).value_or(home + "/.config");
}

// Where Lutris keeps its game configurations: its data folder (0.5.15 and
// later), its configuration folder (earlier), and both of its Flatpak.
std::vector<std::string> LutrisConfigDirs(const std::string& home) {
  std::vector<std::string> dirs;
  dirs.push_back(DataHome(home) + "/lutris/games");
  dirs.push_back(home + "/.config/lutris/games");
  dirs.push_back(home + "/.var/app/net.lutris.Lutris/data/lutris/games");
  dirs.push_back(home + "/.var/app/net.lutris.Lutris/config/lutris/games");
  return dirs;
}

// The prefixes that the default folders and the recorded folders come
// from, in their order, each once.
std::vector<std::string> FirstPrefixes() {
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
  return prefixes;
}

constexpr const char* kFlatpakSteam =
    "/.var/app/com.valvesoftware.Steam/.local/share/Steam";

// The other launchers' prefixes, in the order they are searched:
//   1. Bottles: the bottles of its native installation (the folder that its
//      data.yml names, then $XDG_DATA_HOME/bottles/bottles), then of its
//      Flatpak (likewise, in ~/.var/app/com.usebottles.bottles/data);
//   2. Heroic: the prefixes that its game configurations name (native,
//      then Flatpak), then those in its default folder
//      ~/Games/Heroic/Prefixes and its "default" folder; each also with the
//      "pfx" inside it, where Proton keeps the prefix proper;
//   3. Steam as a Flatpak: its Proton prefixes;
//   4. every Steam library that a Steam folder's libraryfolders.vdf lists
//      (~/.steam/steam, ~/.local/share/Steam, then the Flatpak's): its
//      Proton prefixes.
// Folders are taken in byte order of their names; prefixes already
// searched earlier are left out.
std::vector<std::string> LauncherPrefixes(const std::string& home) {
  std::vector<std::string> prefixes;
  for (const std::string& folder :
       BottlesFolders({DataHome(home) + "/bottles",
                       home + "/.var/app/com.usebottles.bottles/data/bottles"},
                      home)) {
    for (const std::string& bottle : SubfolderNames(folder)) {
      prefixes.push_back(JoinPath({folder, bottle}, PathStyle::kPosix));
    }
  }

  std::vector<std::string> heroic = HeroicConfigPrefixes(
      {ConfigHome(home) + "/heroic/GamesConfig",
       home + "/.var/app/com.heroicgameslauncher.hgl/config/heroic/"
              "GamesConfig"},
      home);
  for (const std::string& dir : {home + "/Games/Heroic/Prefixes",
                                 home + "/Games/Heroic/Prefixes/default"}) {
    for (const std::string& name : SubfolderNames(dir)) {
      heroic.push_back(JoinPath({dir, name}, PathStyle::kPosix));
    }
  }
  for (const std::string& p : heroic) {
    prefixes.push_back(p);
    prefixes.push_back(JoinPath({p, "pfx"}, PathStyle::kPosix));
  }

  const std::string flatpak_steam = home + kFlatpakSteam;
  for (std::string& p : ProtonPrefixes(flatpak_steam)) {
    prefixes.push_back(std::move(p));
  }
  const std::vector<std::string> steams = {
      home + "/.steam/steam", home + "/.local/share/Steam", flatpak_steam};
  std::vector<std::string> libraries;
  for (const std::string& steam : steams) {
    auto vdf = ReadLauncherRecord(steam + "/steamapps/libraryfolders.vdf");
    if (!vdf) continue;
    for (std::string& lib : SteamLibraryFolders(*vdf)) {
      if (std::find(steams.begin(), steams.end(), lib) == steams.end() &&
          std::find(libraries.begin(), libraries.end(), lib) ==
              libraries.end()) {
        libraries.push_back(std::move(lib));
      }
    }
  }
  for (const std::string& lib : libraries) {
    for (std::string& p : ProtonPrefixes(lib)) prefixes.push_back(std::move(p));
  }

  // Each once, and none that an earlier step searched.
  std::vector<std::string> first = FirstPrefixes();
  std::vector<std::string> out;
  for (std::string& p : prefixes) {
    if (std::find(first.begin(), first.end(), p) != first.end() ||
        std::find(out.begin(), out.end(), p) != out.end()) {
      continue;
    }
    out.push_back(std::move(p));
  }
  return out;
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
  return RecordedFoldersInPrefixes(FirstPrefixes());
}

std::vector<std::string> LauncherGameFolders() {
  auto home = Home();
  if (!home) return {};
  const std::vector<std::string> prefixes = LauncherPrefixes(*home);
  std::vector<std::string> dirs;
  for (const std::string& p : prefixes) {
    dirs.push_back(p + kX86);
    dirs.push_back(p + kX64);
  }
  for (std::string& d : RecordedFoldersInPrefixes(prefixes)) {
    if (std::find(dirs.begin(), dirs.end(), d) == dirs.end()) {
      dirs.push_back(std::move(d));
    }
  }
  return dirs;
}

}  // namespace fraymark
