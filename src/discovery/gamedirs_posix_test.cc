// Discovery's last step on Linux, end to end: Wine prefixes below a
// temporary home folder, their system.reg files, drive links and Lutris'
// game configurations.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "discovery/config.h"
#include "discovery/gamedirs.h"
#include "platform/proc.h"
#include "platform/sys.h"
#include "testing/testutil.h"
#include "text/quote.h"

namespace fraymark {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

using testing::ScopedEnv;

constexpr char kNoFile[] =
    "no Fraymark.lua found \xe2\x80\x94 place the uploader anywhere inside "
    "your WoW folder (e.g. Interface\\Addons\\Fraymark\\uploader\\), or set "
    "wow_dir in config.json; also make sure the addon has recorded a match "
    "and you've /reload-ed since";

// The registry file of a prefix with the game's values as Wine writes them
// (backslashes doubled); an empty text leaves a value out.
std::string SystemReg(const std::string& install_path,
                      const std::string& install_location) {
  std::string text =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";
  if (!install_path.empty()) {
    text +=
        "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of "
        "Warcraft] 1797512752\n#time=1dd8e27585c2262\n\"InstallPath\"=\"" +
        install_path + "\"\n\n";
  }
  if (!install_location.empty()) {
    text +=
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\"
        "Uninstall\\\\World of Warcraft] 1797512767\n#time=1dd8e2761062bb0\n"
        "\"DisplayName\"=\"World of Warcraft\"\n\"InstallLocation\"=\"" +
        install_location + "\"\n\n";
  }
  return text;
}

class RecordedFoldersPosixTest : public ::testing::Test {
 protected:
  RecordedFoldersPosixTest()
      : home_("HOME", dir_.Native("home")),
        prefix_("WINEPREFIX", std::nullopt),
        data_("XDG_DATA_HOME", std::nullopt) {}

  // A Fraymark.lua of account `account` below `game`/_retail_ (relative to
  // the temporary folder).
  std::string Game(const std::string& game, const std::string& account) {
    return dir_.Write(game + "/_retail_/WTF/Account/" + account +
                          "/SavedVariables/Fraymark.lua",
                      "FraymarkDB = {}\n");
  }
  // The link <prefix>/dosdevices/<letter>: to `target`, as Wine keeps a
  // drive (both relative to the temporary folder).
  void Drive(const std::string& prefix, char letter,
             const std::string& target) {
    fs::create_directories(dir_.Native(prefix + "/dosdevices"));
    fs::create_directories(dir_.Native(target));
    fs::create_directory_symlink(
        dir_.Native(target),
        dir_.Native(prefix + "/dosdevices/" + std::string(1, letter) + ":"));
  }
  Result<std::vector<std::string>> Discover(const std::string& wow_dir = "") {
    DiscoveryEnv env = DiscoveryEnvAt(SystemLocations());
    env.exe_path = dir_.Native("bin/FraymarkUploader");
    return DiscoverSavedVariables(wow_dir, env);
  }

  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv prefix_;
  ScopedEnv data_;
};

TEST_F(RecordedFoldersPosixTest, GameOnAnotherDriveThroughInstallPath) {
  Drive("home/Games/battlenet", 'd', "drive_d");
  Game("drive_d/Games/World of Warcraft", "ACC");
  dir_.Write("home/Games/battlenet/system.reg",
             SystemReg("D:\\\\Games\\\\World of Warcraft\\\\_retail_\\\\", ""));
  auto found = Discover();
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found,
            std::vector<std::string>{dir_.Native(
                "home/Games/battlenet/dosdevices/d:/Games/World of Warcraft/"
                "_retail_/WTF/Account/ACC/SavedVariables/Fraymark.lua")});
}

TEST_F(RecordedFoldersPosixTest, LutrisPrefixesThroughInstallLocation) {
  // Each place Lutris keeps its configurations, with a prefix of its own.
  struct Case {
    const char* config;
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
    TempDir dir;
    ScopedEnv home("HOME", dir.Native("home"));
    ScopedEnv data(
        "XDG_DATA_HOME",
        c.data_home ? std::optional(dir.Native(*c.data_home)) : std::nullopt);
    dir.Write(c.config, "game:\n  exe: x.exe\n  prefix: ~/Games/my wow\n");
    fs::create_directories(dir.Native("home/Games/my wow/dosdevices"));
    fs::create_directories(dir.Native("e"));
    fs::create_directory_symlink(dir.Native("e"),
                                 dir.Native("home/Games/my wow/dosdevices/e:"));
    const std::string file = dir.Write(
        "e/WoW/_retail_/WTF/Account/A/SavedVariables/Fraymark.lua", "x");
    dir.Write("home/Games/my wow/system.reg", SystemReg("", "E:\\\\WoW\\\\"));
    EXPECT_EQ(RecordedGameFolders(),
              std::vector<std::string>{
                  dir.Native("home/Games/my wow/dosdevices/e:/WoW")});
    DiscoveryEnv env = DiscoveryEnvAt(SystemLocations());
    env.exe_path = dir.Native("bin/x");
    auto found = DiscoverSavedVariables("", env);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_TRUE(fs::equivalent((*found)[0], file)) << (*found)[0];
  }
}

TEST_F(RecordedFoldersPosixTest, KeysMissingOrNamingAFolderThatIsGone) {
  Drive("home/.wine", 'd', "drive_d");
  Game("drive_d/WoW", "A");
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
    fs::remove(dir_.Native("home/.wine/system.reg"));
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
  EXPECT_EQ(*found, std::vector<std::string>{in_default});

  const std::string wrong = dir_.Native("home/nowhere");
  auto err = Discover(wrong);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(),
            "no Fraymark.lua under wow_dir=" + GoQuote(wrong) +
                "; has the addon recorded a match and the game been "
                "reloaded?");
}

}  // namespace
}  // namespace fraymark
