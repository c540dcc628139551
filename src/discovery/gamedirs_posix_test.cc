// Discovery's last steps on Linux, end to end: Wine prefixes below a
// temporary home folder, their system.reg files, drive links, and the
// records of Lutris, Bottles, Heroic and Steam.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "discovery/config.h"
#include "discovery/gamedirs.h"
#include "discovery/launchers.h"
#include "platform/proc.h"
#include "platform/sys.h"
#include "testing/testutil.h"
#include "text/quote.h"

namespace fraymark {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

using testing::ScopedEnv;

// The complete text expected when no search step finds a file.
// KeysMissingOrNamingAFolderThatIsGone compares it whole, so a change to the wording in discovery
// has to be repeated here. The three escaped bytes are the UTF-8 form of an em dash.
constexpr char kNoFile[] =
    "no Fraymark.lua found \xe2\x80\x94 place the uploader anywhere inside "
    "your WoW folder (e.g. Interface\\Addons\\Fraymark\\uploader\\), or set "
    "wow_dir in config.json; also make sure the addon has recorded a match "
    "and you've /reload-ed since";

// The registry file of a prefix with the game's values as Wine writes them
// (backslashes doubled); an empty text leaves a value out.
std::string SystemReg(const std::string& install_path,
                      const std::string& install_location) {
  // Paths are inserted as they are given, so callers must pass them already doubled: "D:\\\\WoW"
  // in the C++ source is D:\\WoW in the file, which stands for D:\WoW.
  std::string text =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";
  // An empty argument drops the key's header together with its value. With both arguments empty
  // the result is still a registry file, just one without the game's keys, which is a different
  // case from having no file.
  if (!install_path.empty()) {
    text +=
        "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of "
        "Warcraft] 1797512752\n#time=1dd8e27585c2262\n\"InstallPath\"=\"" +
        install_path + "\"\n\n";
  }
  // Independent of the key above, so a test can record two different folders and see which one
  // discovery takes.
  if (!install_location.empty()) {
    text +=
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\"
        "Uninstall\\\\World of Warcraft] 1797512767\n#time=1dd8e2761062bb0\n"
        "\"DisplayName\"=\"World of Warcraft\"\n\"InstallLocation\"=\"" +
        install_location + "\"\n\n";
  }
  return text;
}

// Gives each test a temporary home folder and fixed environment variables, so that the prefixes
// and settings of the machine running the tests play no part. Tests lay out games, drive links and
// launcher records below dir_, then call Discover and compare the paths it returns.
class RecordedFoldersPosixTest : public ::testing::Test {
 protected:
  // With nullopt for the other three variables, the known prefixes start at ~/.wine, and the data
  // and configuration folders fall back to ~/.local/share and ~/.config below the temporary home.
  RecordedFoldersPosixTest()
      : home_("HOME", dir_.Native("home")),
        prefix_("WINEPREFIX", std::nullopt),
        data_("XDG_DATA_HOME", std::nullopt),
        config_("XDG_CONFIG_HOME", std::nullopt) {}

  // A Fraymark.lua of account `account` below `game`/_retail_ (relative to
  // the temporary folder).
  std::string Game(const std::string& game, const std::string& account) {
    // The returned path is what tests compare with discovery's result when the game is reached
    // without a drive link.
    return dir_.Write(game + "/_retail_/WTF/Account/" + account +
                          "/SavedVariables/Fraymark.lua",
                      "FraymarkDB = {}\n");
  }
  // The link <prefix>/dosdevices/<letter>: to `target`, as Wine keeps a
  // drive (both relative to the temporary folder).
  void Drive(const std::string& prefix, char letter,
             const std::string& target) {
    // The link call creates no parent folders, so dosdevices must exist first; the target is
    // created too, so that the link does not dangle. Existing folders are fine, but a second call
    // for the same prefix and letter would throw because the link is already there.
    fs::create_directories(dir_.Native(prefix + "/dosdevices"));
    fs::create_directories(dir_.Native(target));
    fs::create_directory_symlink(
        dir_.Native(target),
        dir_.Native(prefix + "/dosdevices/" + std::string(1, letter) + ":"));
  }
  // An empty wow_dir leaves the choice to the later steps. The executable is placed in bin, beside
  // the home folder and away from the games, so its location leads to none of them. The
  // environment is built at each call, after the test has set its variables.
  Result<std::vector<std::string>> Discover(const std::string& wow_dir = "") {
    DiscoveryEnv env = DiscoveryEnvAt(SystemLocations());
    env.exe_path = dir_.Native("bin/FraymarkUploader");
    return DiscoverSavedVariables(wow_dir, env);
  }

  // Must stay the first member: members are initialised in declaration order, and home_ asks dir_
  // for its path. Destruction runs in reverse, so the variables' objects go before the folder
  // does.
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv prefix_;
  ScopedEnv data_;
  ScopedEnv config_;
};

TEST_F(RecordedFoldersPosixTest, GameOnAnotherDriveThroughInstallPath) {
  Drive("home/Games/battlenet", 'd', "drive_d");
  Game("drive_d/Games/World of Warcraft", "ACC");
  // The recorded path already ends in _retail_ and a backslash, yet the expected path below
  // contains _retail_ once: the record has to be reduced to the game folder before the account
  // path is added.
  dir_.Write("home/Games/battlenet/system.reg",
             SystemReg("D:\\\\Games\\\\World of Warcraft\\\\_retail_\\\\", ""));
  auto found = Discover();
  ASSERT_TRUE(found.has_value()) << found.error().message();
  // Expected through dosdevices/d: and not through drive_d, because discovery keeps the link in
  // the path. The value returned by Game would therefore not match as a string.
  EXPECT_EQ(*found,
            std::vector<std::string>{dir_.Native(
                "home/Games/battlenet/dosdevices/d:/Games/World of Warcraft/"
                "_retail_/WTF/Account/ACC/SavedVariables/Fraymark.lua")});
}

TEST_F(RecordedFoldersPosixTest, LutrisPrefixesThroughInstallLocation) {
  // Each place Lutris keeps its configurations, with a prefix of its own.
  struct Case {
    const char* config;
    // Relative to the case's temporary folder; nullopt selects the fallback. With "xdg", DataHome
    // gives <tmp>/xdg, so the configuration is looked for in <tmp>/xdg/lutris/games.
    std::optional<std::string> data_home;
  } cases[] = {
      {"home/.local/share/lutris/games/wow-123.yml", std::nullopt},
      {"xdg/lutris/games/wow-123.yml", "xdg"},
      {"home/.config/lutris/games/wow-123.yml", std::nullopt},
      {"home/.var/app/net.lutris.Lutris/data/lutris/games/w.yml", std::nullopt},
      {"home/.var/app/net.lutris.Lutris/config/lutris/games/w.yml",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // A new folder and HOME for each case, taking the place of the fixture's, so that a
    // configuration written for an earlier case cannot make a later one pass.
    TempDir dir;
    ScopedEnv home("HOME", dir.Native("home"));
    ScopedEnv data(
        "XDG_DATA_HOME",
        c.data_home ? std::optional(dir.Native(*c.data_home)) : std::nullopt);
    // ~/Games/my wow is not among the fixed known prefixes, so this entry alone leads there. It
    // also covers the expansion of ~ and an unquoted value with a space in it.
    dir.Write(c.config, "game:\n  exe: x.exe\n  prefix: ~/Games/my wow\n");
    fs::create_directories(dir.Native("home/Games/my wow/dosdevices"));
    fs::create_directories(dir.Native("e"));
    fs::create_directory_symlink(dir.Native("e"),
                                 dir.Native("home/Games/my wow/dosdevices/e:"));
    const std::string file = dir.Write(
        "e/WoW/_retail_/WTF/Account/A/SavedVariables/Fraymark.lua", "x");
    dir.Write("home/Games/my wow/system.reg", SystemReg("", "E:\\\\WoW\\\\"));
    // Checks the recorded step by itself before the whole discovery: one folder, with the drive
    // letter turned into its link and the trailing backslash gone.
    EXPECT_EQ(RecordedGameFolders(),
              std::vector<std::string>{
                  dir.Native("home/Games/my wow/dosdevices/e:/WoW")});
    DiscoveryEnv env = DiscoveryEnvAt(SystemLocations());
    env.exe_path = dir.Native("bin/x");
    auto found = DiscoverSavedVariables("", env);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    ASSERT_EQ(found->size(), 1u);
    // The found path runs through the e: link while file names the target directly, so the two are
    // compared as files and not as text.
    EXPECT_TRUE(fs::equivalent((*found)[0], file)) << (*found)[0];
  }
}

TEST_F(RecordedFoldersPosixTest, KeysMissingOrNamingAFolderThatIsGone) {
  Drive("home/.wine", 'd', "drive_d");
  Game("drive_d/WoW", "A");
  // In the third case InstallPath names a missing folder, and the search must go on to
  // InstallLocation. In the last, D:\Gone does not exist and F: has no link in dosdevices, so
  // neither value leads anywhere.
  struct Case {
    const char* what;
    std::string system_reg;
    bool found;
  } cases[] = {
      {"both keys missing", SystemReg("", ""), false},
      {"no registry file", "", false},
      {"InstallPath gone, InstallLocation there",
       SystemReg("D:\\\\Gone\\\\_retail_\\\\", "D:\\\\WoW"), true},
      {"both gone", SystemReg("D:\\\\Gone\\\\_retail_\\\\", "F:\\\\WoW"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's registry; fs::remove merely returns false when there is no file,
    // as in the first round.
    fs::remove(dir_.Native("home/.wine/system.reg"));
    // Empty text here means that no file is written, unlike SystemReg("", ""), which still yields
    // the header.
    if (!c.system_reg.empty())
      dir_.Write("home/.wine/system.reg", c.system_reg);
    auto found = Discover();
    if (c.found) {
      ASSERT_TRUE(found.has_value()) << found.error().message();
      EXPECT_EQ(found->size(), 1u);
    } else {
      ASSERT_FALSE(found.has_value());
      EXPECT_EQ(found.error().message(), kNoFile);
    }
  }
}

TEST_F(RecordedFoldersPosixTest, DefaultFolderAndWowDirStillDecide) {
  Drive("home/.wine", 'd', "drive_d");
  Game("drive_d/WoW", "Recorded");
  dir_.Write("home/.wine/system.reg", SystemReg("D:\\\\WoW\\\\_retail_", ""));
  const std::string in_default = Game(
      "home/Games/world-of-warcraft/drive_c/Program Files (x86)/World of "
      "Warcraft",
      "Default");
  auto found = Discover();
  ASSERT_TRUE(found.has_value()) << found.error().message();
  // Both places hold a game, but the result has only the default one: the recorded folders are not
  // added once a default folder has given a file.
  EXPECT_EQ(*found, std::vector<std::string>{in_default});

  // An explicit wow_dir is final. The default folder still holds its game, yet a wrong setting
  // gives an error naming that setting and no fallback.
  const std::string wrong = dir_.Native("home/nowhere");
  auto err = Discover(wrong);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(),
            "no Fraymark.lua under wow_dir=" + GoQuote(wrong) +
                "; has the addon recorded a match and the game been "
                "reloaded?");
}

// The same suffixes as kX86 and kX64 in gamedirs_posix.cc, repeated because those are local to
// that file. The leading slash lets them be appended straight to a prefix.
constexpr char kPF86[] = "/drive_c/Program Files (x86)/World of Warcraft";
constexpr char kPF[] = "/drive_c/Program Files/World of Warcraft";

TEST_F(RecordedFoldersPosixTest, EachLauncherPlace) {
  // Each case puts the game in one place (`game`, relative to the temporary
  // folder) and writes the launcher's records that lead there.
  struct Case {
    const char* what;
    std::string game;
    // Pairs of a file's path, relative to the temporary folder, and its text. Empty when the
    // launcher's usual folder is enough to find the game.
    std::vector<std::pair<std::string, std::string>> records;
    std::optional<std::string> data_home = std::nullopt;
    std::optional<std::string> config_home = std::nullopt;
  };
  const std::string flatpak_steam =
      "home/.var/app/com.valvesoftware.Steam/.local/share/Steam";
  // Built at run time because several records embed absolute paths of dir_. The Heroic Flatpak
  // case names elsewhere/proton while the game is in its pfx, covering the added "pfx" candidate.
  // In the SD card case, library 0 is the Steam folder itself, which is left out of the libraries,
  // and library 1 leads to the game.
  const Case cases[] = {
      {"Bottles",
       std::string("home/.local/share/bottles/bottles/WoW") + kPF86,
       {}},
      {"Bottles under XDG_DATA_HOME",
       std::string("xdg/bottles/bottles/Games") + kPF,
       {},
       "xdg"},
      {"Bottles as a Flatpak",
       std::string("home/.var/app/com.usebottles.bottles/data/bottles/"
                   "bottles/Battle.net") +
           kPF86,
       {}},
      {"Bottles' custom folder",
       std::string("disk/my bottles/b1") + kPF86,
       {{"home/.local/share/bottles/data.yml",
         "custom_bottles_path: '" + dir_.Native("disk/my bottles") + "'\n"}}},
      {"Heroic's game configuration",
       std::string("elsewhere/wow prefix") + kPF86,
       {{"home/.config/heroic/GamesConfig/wow.json",
         R"({"wow": {"winePrefix": ")" + dir_.Native("elsewhere/wow prefix") +
             R"("}})"}}},
      {"Heroic's configuration under XDG_CONFIG_HOME",
       std::string("elsewhere/p") + kPF86,
       {{"cfg/heroic/GamesConfig/wow.json", R"({"wow": {"winePrefix": ")" +
                                                dir_.Native("elsewhere/p") +
                                                R"("}})"}},
       std::nullopt,
       "cfg"},
      {"Heroic as a Flatpak, a Proton prefix",
       std::string("elsewhere/proton/pfx") + kPF86,
       {{"home/.var/app/com.heroicgameslauncher.hgl/config/heroic/"
         "GamesConfig/x.json",
         R"({"x": {"winePrefix": ")" + dir_.Native("elsewhere/proton") +
             R"("}})"}}},
      {"Heroic's default folder",
       std::string("home/Games/Heroic/Prefixes/default/World of Warcraft") +
           kPF86,
       {}},
      {"Steam as a Flatpak",
       flatpak_steam + "/steamapps/compatdata/3000000000/pfx" + kPF86,
       {}},
      {"a Steam library on an SD card",
       std::string("media/mmcblk0p1/steamapps/compatdata/2805151742/pfx") +
           kPF86,
       {{"home/.local/share/Steam/steamapps/libraryfolders.vdf",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" +
             dir_.Native("home/.local/share/Steam") +
             "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
             dir_.Native("media/mmcblk0p1") + "\"\n\t}\n}\n"}}},
      {"a library of Steam as a Flatpak",
       std::string("disk2/SteamLibrary/steamapps/compatdata/1/pfx") + kPF,
       {{flatpak_steam + "/steamapps/libraryfolders.vdf",
         "libraryfolders { 1 { path \"" + dir_.Native("disk2/SteamLibrary") +
             "\" } }"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from an empty home, including folders left by the fixture's earlier rounds;
    // a missing folder is no error for remove_all.
    fs::remove_all(dir_.Native("home"));
    ScopedEnv data(
        "XDG_DATA_HOME",
        c.data_home ? std::optional(dir_.Native(*c.data_home)) : std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME",
                     c.config_home ? std::optional(dir_.Native(*c.config_home))
                                   : std::nullopt);
    for (const auto& [path, text] : c.records) dir_.Write(path, text);
    const std::string file = Game(c.game, "ACC");
    auto found = Discover();
    ASSERT_TRUE(found.has_value()) << found.error().message();
    // Exact equality also shows that no place from an earlier case still yields a file. No drive
    // link is involved, so the text matches.
    EXPECT_EQ(*found, std::vector<std::string>{file});
    // Gone again for the next case.
    fs::remove_all(dir_.Native(c.game));
    // Needed for records outside home, such as the one in cfg, which the clearing of home at the
    // start of a round does not reach.
    for (const auto& [path, text] : c.records) fs::remove(dir_.Native(path));
  }
}

TEST_F(RecordedFoldersPosixTest, LaunchersComeAfterEverySearchOfOld) {
  // The game in a Bottles bottle and also where ~/.wine's installer record
  // says: the record, which was searched before, wins.
  Drive("home/.wine", 'd', "drive_d");
  Game("drive_d/WoW", "Recorded");
  // Written out by hand because the record is followed through the d: link, unlike the bottle's
  // path, which Game returns as found.
  const std::string recorded = dir_.Native(
      "home/.wine/dosdevices/d:/WoW/_retail_/WTF/Account/Recorded/"
      "SavedVariables/Fraymark.lua");
  dir_.Write("home/.wine/system.reg", SystemReg("D:\\\\WoW\\\\_retail_", ""));
  const std::string bottle =
      Game(std::string("home/.local/share/bottles/bottles/b") + kPF86, "B");
  auto found = Discover();
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, std::vector<std::string>{recorded});

  // Without the record, the bottle; a Steam library that also holds the
  // game comes later.
  fs::remove(dir_.Native("home/.wine/system.reg"));
  // Now two launchers hold a game. LauncherPrefixes lists bottles before Steam libraries, so the
  // bottle has to be the one returned.
  Game(std::string("lib/steamapps/compatdata/1/pfx") + kPF86, "S");
  dir_.Write("home/.steam/steam/steamapps/libraryfolders.vdf",
             "libraryfolders { 1 { path " + dir_.Native("lib") + " } }");
  found = Discover();
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, std::vector<std::string>{bottle});
}

TEST_F(RecordedFoldersPosixTest, LauncherPrefixInstallerRecord) {
  // A bottle whose game lies on another drive, known only from the
  // bottle's own registry.
  const std::string bottle = "home/.local/share/bottles/bottles/Battle.net";
  Drive(bottle, 'e', "drive_e");
  const std::string file = Game("drive_e/Games/WoW", "ACC");
  // The bottle has no game in its usual folders and is not among the first prefixes, so only the
  // registry pass at the end of LauncherGameFolders can find this one.
  dir_.Write(bottle + "/system.reg",
             SystemReg("E:\\\\Games\\\\WoW\\\\_retail_\\\\", ""));
  auto found = Discover();
  ASSERT_TRUE(found.has_value()) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_TRUE(fs::equivalent((*found)[0], file)) << (*found)[0];
}

TEST_F(RecordedFoldersPosixTest, BrokenRecordsAreSkipped) {
  // Hostile or broken records of every launcher, beside a game that one of
  // the last places holds.
  dir_.Write("home/.local/share/bottles/data.yml",
             "custom_bottles_path: \"\\x00/etc\"\n");
  // Unusable twice over: the prefix contains a NUL character, and the array after it is never
  // closed.
  dir_.Write("home/.config/heroic/GamesConfig/a.json",
             R"({"a": {"winePrefix": "/\u0000"}, "b": [)");
  // One byte longer than the size limit for a launcher's record.
  dir_.Write("home/.config/heroic/GamesConfig/b.json",
             std::string(kLauncherRecordMaxBytes + 1, '{'));
  dir_.Write("home/.local/share/Steam/steamapps/libraryfolders.vdf",
             "libraryfolders { 0 { path \"/unterminated } }");
  // Deep nesting without an end: the reader has to give up on 100000 open braces without
  // exhausting the stack.
  dir_.Write("home/.steam/steam/steamapps/libraryfolders.vdf",
             std::string(100000, '{'));
  // Steam's Flatpak prefixes come after those of Bottles and Heroic, and LauncherPrefixes reads
  // the library lists before it returns, so all the broken records above are met before this game
  // is found.
  const std::string file = Game(
      "home/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/"
      "compatdata/7/pfx" +
          std::string(kPF86),
      "ACC");
  auto found = Discover();
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, std::vector<std::string>{file});
}

}  // namespace
}  // namespace fraymark
