#include "discovery/gamerecord.h"

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace fraymark {
namespace {

using testing::TempDir;

TEST(GameFolderTest, FromInstallPathAndInstallLocation) {
  struct Case {
    std::string_view value;
    std::optional<std::string> from_path;      // GameFolderFromInstallPath
    std::optional<std::string> from_location;  // ...FromInstallLocation
  } cases[] = {
      {"D:\\Games\\World of Warcraft\\_retail_\\",
       "D:\\Games\\World of Warcraft",
       "D:\\Games\\World of Warcraft\\_retail_"},
      {"C:\\Program Files (x86)\\World of Warcraft\\_RETAIL_",
       "C:\\Program Files (x86)\\World of Warcraft",
       "C:\\Program Files (x86)\\World of Warcraft\\_RETAIL_"},
      {"D:/Games/WoW/_Retail_/", "D:\\Games\\WoW", "D:\\Games\\WoW\\_Retail_"},
      {"D:\\Games\\World of Warcraft\\", "D:\\Games\\World of Warcraft",
       "D:\\Games\\World of Warcraft"},
      // Other editions of the game are not the retail game.
      {"D:\\WoW\\_classic_\\", "D:\\WoW\\_classic_", "D:\\WoW\\_classic_"},
      {"D:\\WoW\\_classic_era_", "D:\\WoW\\_classic_era_",
       "D:\\WoW\\_classic_era_"},
      {"D:\\WoW\\my_retail_", "D:\\WoW\\my_retail_", "D:\\WoW\\my_retail_"},
      {"D:\\WoW\\_retail_\\..\\_retail_\\\\", "D:\\WoW", "D:\\WoW\\_retail_"},
      {"E:\\_retail_\\", "E:\\", "E:\\_retail_"},
      {"E:\\", "E:\\", "E:\\"},
      {"\\\\nas\\games\\WoW\\_retail_\\", "\\\\nas\\games\\WoW",
       "\\\\nas\\games\\WoW\\_retail_"},
      // Not an absolute Windows path: nothing.
      {"", std::nullopt, std::nullopt},
      {"_retail_", std::nullopt, std::nullopt},
      {"D:Games\\WoW", std::nullopt, std::nullopt},
      {"\\Games\\WoW", std::nullopt, std::nullopt},
      {"%ProgramFiles(x86)%\\World of Warcraft", std::nullopt, std::nullopt},
      {"/home/me/WoW", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GameFolderFromInstallPath(c.value), c.from_path) << c.value;
    EXPECT_EQ(GameFolderFromInstallLocation(c.value), c.from_location)
        << c.value;
  }
}

TEST(GameFolderTest, WindowsPathsInAWinePrefix) {
  struct Case {
    std::string prefix;
    std::string_view path;
    std::optional<std::string> want;
  } cases[] = {
      {"/h/.wine", "C:\\Program Files (x86)\\World of Warcraft",
       "/h/.wine/drive_c/Program Files (x86)/World of Warcraft"},
      {"/h/.wine/", "c:\\WoW", "/h/.wine/drive_c/WoW"},
      {"/h/Games/battlenet", "D:\\Games\\World of Warcraft",
       "/h/Games/battlenet/dosdevices/d:/Games/World of Warcraft"},
      {"/p", "Z:\\", "/p/dosdevices/z:"},
      {"/p", "e:/x/./y", "/p/dosdevices/e:/x/y"},
      // Never above the drive's folder.
      {"/p", "D:\\..\\..\\etc", "/p/dosdevices/d:/etc"},
      {"/p", "\\\\nas\\share\\WoW", std::nullopt},
      {"/p", "WoW", std::nullopt},
      {"", "C:\\WoW", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathInWinePrefix(c.prefix, c.path), c.want) << c.path;
  }
}

TEST(LutrisConfigTest, PrefixUnderGame) {
  // A configuration as Lutris writes it for its Battle.net installer.
  const std::string battlenet =
      "game:\n"
      "  arch: win64\n"
      "  exe: /home/me/Games/battlenet/drive_c/Program Files (x86)/"
      "Battle.net/Battle.net Launcher.exe\n"
      "  prefix: /home/me/Games/battlenet\n"
      "game_slug: battlenet\n"
      "name: Battle.net\n"
      "requires: null\n"
      "script:\n"
      "  game:\n"
      "    prefix: /not/this/one\n"
      "slug: battlenet-standard\n"
      "system: {}\n"
      "version: Standard\n"
      "wine:\n"
      "  version: lutris-GE-Proton8-26-x86_64\n";
  struct Case {
    const char* what;
    std::string yml;
    std::optional<std::string> want;
  } cases[] = {
      {"Lutris' own", battlenet, "/home/me/Games/battlenet"},
      {"CRLF line ends", "game:\r\n  prefix: /home/me/Games/wow\r\nname: x\r\n",
       "/home/me/Games/wow"},
      {"after other entries, four spaces",
       "name: x\ngame:    # the game\n    exe: a.exe\n    prefix: /pfx # "
       "here\n",
       "/pfx"},
      {"single quotes", "game:\n  prefix: '/home/me/it''s mine'\n",
       "/home/me/it's mine"},
      {"double quotes with escapes",
       "game:\n  prefix: \"/home/me/W\\xF6rld \\u9B54\\t\\\"x\\\"\"\n",
       "/home/me/W\xc3\xb6rld \xe9\xad\x94\t\"x\""},
      {"home", "game:\n  prefix: ~/Games/world-of-warcraft\n",
       "/home/me/Games/world-of-warcraft"},
      {"home in quotes", "game:\n  prefix: \"~\"\n", "/home/me"},
      {"folded plain",
       "game:\n  prefix: /home/me/Games/a long\n    folder name\nname: x\n",
       "/home/me/Games/a long folder name"},
      {"folded in double quotes with an escaped line break",
       "game:\n  prefix: \"/home/me/Games/ab\\\n    cd\"\n",
       "/home/me/Games/abcd"},
      {"blank line before the next entry", "game:\n  prefix: /pfx\n\nname: x\n",
       "/pfx"},
      {"the later entry wins", "game:\n  prefix: /one\n  prefix: /two\n",
       "/two"},
      {"cleaned", "game:\n  prefix: /a//b/../c/\n", "/a/c"},
      // Nothing usable.
      {"null", "game:\n  prefix: null\n", std::nullopt},
      {"tilde alone is null", "game:\n  prefix: ~\n", std::nullopt},
      {"empty", "game:\n  prefix:\n  exe: x\n", std::nullopt},
      {"relative", "game:\n  prefix: Games/wow\n", std::nullopt},
      {"not under game", "prefix: /top\nwine:\n  prefix: /wine\n",
       std::nullopt},
      {"deeper under game", "game:\n  exe: x\n  opts:\n    prefix: /deep\n",
       std::nullopt},
      {"a later null replaces", "game:\n  prefix: /one\n  prefix: null\n",
       std::nullopt},
      {"block scalar", "game:\n  prefix: |\n    /pfx\n", std::nullopt},
      {"flow", "game:\n  prefix: [/pfx]\n", std::nullopt},
      {"a line break inside", "game:\n  prefix: /a\n\n    b\n", std::nullopt},
      {"unterminated quotes", "game:\n  prefix: \"/pfx\n", std::nullopt},
      {"text after quotes", "game:\n  prefix: '/pfx' x\n", std::nullopt},
      {"a key that only starts with prefix", "game:\n  prefixes: /pfx\n",
       std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LutrisGamePrefix(c.yml, "/home/me"), c.want) << c.what;
  }
  EXPECT_EQ(LutrisGamePrefix("game:\n  prefix: ~/x\n", ""), std::nullopt);
}

TEST(LutrisConfigTest, ConfigurationsInFolderAndNameOrder) {
  TempDir dir;
  dir.Write("data/b.yml", "game:\n  prefix: /b\n");
  dir.Write("data/a.yml", "game:\n  prefix: /a\n");
  dir.Write("data/c.yml.bak", "game:\n  prefix: /bak\n");
  dir.Write("data/d.yml", "name: no prefix\n");
  dir.Write("data/e.yml", "game:\n  prefix: /" +
                              std::string(kLutrisMaxConfigBytes, 'x') + "\n");
  dir.Write("config/Z.yml", "game:\n  prefix: /z\n");
  const std::vector<std::string> dirs = {
      dir.Native("data"), dir.Native("missing"), dir.Native("config")};
  EXPECT_EQ(LutrisConfigPrefixes(dirs, "/home/me"),
            (std::vector<std::string>{"/a", "/b", "/z"}));
}

// The registry file of a prefix, with the game's two values as Wine writes
// them; an empty text leaves a value out.
std::string SystemReg(const std::string& install_path,
                      const std::string& install_location) {
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out;
  };
  std::string text =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";
  if (!install_path.empty()) {
    text +=
        "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of "
        "Warcraft] 1797512752\n#time=1dd8e27585c2262\n\"InstallPath\"=\"" +
        escape(install_path) + "\"\n\n";
  }
  if (!install_location.empty()) {
    text +=
        "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\"
        "Uninstall\\\\World of Warcraft] 1797512767\n#time=1dd8e2761062bb0\n"
        "\"DisplayName\"=\"World of Warcraft\"\n\"InstallLocation\"=\"" +
        escape(install_location) + "\"\n\n";
  }
  return text;
}

TEST(RecordedFoldersTest, EachPrefixInOrderInstallPathFirstEachOnce) {
  TempDir dir;
  const std::string p1 = dir.Native("p1");
  const std::string p2 = dir.Native("p2");
  const std::string p3 = dir.Native("p3");
  dir.Write("p1/system.reg",
            SystemReg("C:\\Program Files (x86)\\World of Warcraft\\_retail_\\",
                      "C:\\Program Files (x86)\\World of Warcraft"));
  dir.Write("p2/system.reg", SystemReg("D:\\WoW\\_retail_\\", "E:\\Other"));
  dir.Write("p3/system.reg", SystemReg("", ""));
  auto join = [](const std::string& a, const std::string& b) {
    return JoinPath({a, b}, PathStyle::kPosix);
  };
  EXPECT_EQ(
      RecordedFoldersInPrefixes({p1, dir.Native("none"), p2, p3, p1}),
      (std::vector<std::string>{
          join(p1, "drive_c/Program Files (x86)/World of Warcraft"),
          join(p2, "dosdevices/d:/WoW"), join(p2, "dosdevices/e:/Other")}));
}

}  // namespace
}  // namespace fraymark
