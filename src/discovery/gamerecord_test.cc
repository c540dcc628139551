/*
 * Checks how recorded Windows paths become game folders, without a real registry or Wine. Two
 * tables feed single paths to the pure functions; the last test writes system.reg files built by
 * SystemReg into a temporary folder and runs RecordedFoldersInPrefixes over them, which covers
 * reading, cleaning, mapping and the removal of duplicates together. The prefixes need no drive_c
 * or dosdevices, because the results are compared as text.
 */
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

// The registry file of a prefix, with the game's two values as Wine writes
// them; an empty text leaves a value out.
std::string SystemReg(const std::string& install_path,
                      const std::string& install_location) {
  // Puts a backslash before each backslash or quote, as the file format needs: D:\WoW is written
  // as D:\\WoW.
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
    // The key is spelled Software and Wow6432Node where kGameKey has capitals, so the value is
    // found only if the lookup ignores case.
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
  // Both values name the same folder once _retail_ is off, so p1 yields one entry.
  dir.Write("p1/system.reg",
            SystemReg("C:\\Program Files (x86)\\World of Warcraft\\_retail_\\",
                      "C:\\Program Files (x86)\\World of Warcraft"));
  // Two different folders: both are kept, InstallPath's first.
  dir.Write("p2/system.reg", SystemReg("D:\\WoW\\_retail_\\", "E:\\Other"));
  dir.Write("p3/system.reg", SystemReg("", ""));
  auto join = [](const std::string& a, const std::string& b) {
    return JoinPath({a, b}, PathStyle::kPosix);
  };
  // The folder "none" has no system.reg and p3 has neither value, so they add nothing; the second
  // p1 repeats a known folder.
  EXPECT_EQ(
      RecordedFoldersInPrefixes({p1, dir.Native("none"), p2, p3, p1}),
      (std::vector<std::string>{
          join(p1, "drive_c/Program Files (x86)/World of Warcraft"),
          join(p2, "dosdevices/d:/WoW"), join(p2, "dosdevices/e:/Other")}));
}

}  // namespace
}  // namespace fraymark
