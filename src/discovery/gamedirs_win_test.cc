// Discovery's last step on Windows, against the real registry:
// HKEY_LOCAL_MACHINE is redirected to a scratch key for this process, so
// the machine's own keys are never read or touched.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "discovery/config.h"
#include "discovery/gamedirs.h"
#include "discovery/gamerecord.h"
#include "platform/wintext_win.h"
#include "testing/testutil.h"
#include "text/quote.h"

namespace fraymark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Below HKEY_CURRENT_USER, where an ordinary user may create keys. The name is fixed, so two runs
// at once under one user would share it.
constexpr wchar_t kScratch[] = L"Software\\FraymarkUploaderMachineTest";

// Compared as a whole, so it has to follow discovery's wording exactly. The blank after \x94 ends
// the hex escape, which would otherwise take in a following hex digit.
constexpr char kNoFile[] =
    "no Fraymark.lua found \xe2\x80\x94 place the uploader anywhere inside "
    "your WoW folder (e.g. Interface\\Addons\\Fraymark\\uploader\\), or set "
    "wow_dir in config.json; also make sure the addon has recorded a match "
    "and you've /reload-ed since";

// A test sets values with Set and creates files with Game, then calls RecordedGameFolders or
// Discover, whose reads of HKEY_LOCAL_MACHINE land in the scratch key. The override holds for the
// whole process, not just for one thread.
class RecordedFoldersWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &scratch_, nullptr),
              ERROR_SUCCESS);
    // Without the override RecordedGameFolders would open the machine's real keys, so a failure
    // here skips the test body; TearDown still runs.
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, scratch_),
              ERROR_SUCCESS);
    // A game on another drive than the temporary folder: under Wine, Z:
    // is the root of the host's file system.
    const std::string stamp = std::to_string(
        std::chrono::steady_clock::now().time_since_epoch().count());
    // Z: is used only when it exists, has a tmp folder and is not already the temporary folder's
    // drive. The cast keeps toupper defined for negative chars.
    if (GetDriveTypeW(L"Z:\\") != DRIVE_NO_ROOT_DIR &&
        fs::is_directory(L"Z:\\tmp") &&
        std::toupper(static_cast<unsigned char>(temp_.path()[0])) != 'Z') {
      other_drive_ = "Z:\\tmp\\fraymark-drive-" + stamp;
    } else {
      other_drive_ = temp_.Native("drive");
    }
    fs::create_directories(win::Widen(other_drive_));
  }
  void TearDown() override {
    // The override goes first, so that HKEY_LOCAL_MACHINE no longer leads to the scratch key when
    // that is closed and deleted.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(scratch_);
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    std::error_code ec;
    fs::remove_all(win::Widen(other_drive_), ec);
  }

  // Sets a value below the scratch key, which stands for
  // HKEY_LOCAL_MACHINE.
  void Set(std::string_view key, const wchar_t* name, DWORD type,
           const std::string& text) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(scratch_, win::Widen(key).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    if (type == REG_DWORD) {
      DWORD one = 1;
      RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&one),
                     sizeof one);
    } else {
      const std::wstring data = win::Widen(text);
      RegSetValueExW(k, name, 0, type,
                     reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(k);
  }
  // Both of the game's keys lie below SOFTWARE, so this drops what a case has set and keeps the
  // scratch key itself, which the override still uses.
  void Clear() { RegDeleteTreeW(scratch_, L"SOFTWARE"); }
  // A Fraymark.lua below <other drive>\<game>\_retail_.
  std::string Game(const std::string& game, const std::string& account) {
    const std::string sv = other_drive_ + "\\" + game +
                           "\\_retail_\\WTF\\Account\\" + account +
                           "\\SavedVariables";
    fs::create_directories(win::Widen(sv));
    std::ofstream(fs::path(win::Widen(sv + "\\Fraymark.lua"))) << "x";
    return sv + "\\Fraymark.lua";
  }
  Result<std::vector<std::string>> Discover(
      const std::string& wow_dir = "", std::vector<std::string> defaults = {}) {
    DiscoveryEnv env = DiscoveryEnvAt(SystemLocations());
    // The executable and the default folders are replaced so that neither the test binary's
    // location nor a game installed on this machine decides the result.
    env.exe_path = temp_.Native("bin\\FraymarkUploader.exe");
    env.default_dirs = std::move(defaults);
    return DiscoverSavedVariables(wow_dir, env);
  }

  HKEY scratch_ = nullptr;
  TempDir temp_;
  // May lie outside temp_, hence its own removal in TearDown.
  std::string other_drive_;
};

TEST_F(RecordedFoldersWinTest, GameOnAnotherDriveThroughEachKey) {
  const std::string file = Game("World of Warcraft", "ACC");
  const std::string game = other_drive_ + "\\World of Warcraft";
  struct Case {
    const char* what;
    std::string_view key;
    const wchar_t* name;
    DWORD type;
    std::string value;
  } cases[] = {
      {"InstallPath", kGameKey, L"InstallPath", REG_SZ, game + "\\_retail_\\"},
      {"InstallPath, expandable", kGameKey, L"InstallPath", REG_EXPAND_SZ,
       game + "\\_RETAIL_"},
      {"InstallLocation", kUninstallKey, L"InstallLocation", REG_SZ, game},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the InstallPath of an earlier case would still lead to the game and hide a
    // failing InstallLocation.
    Clear();
    Set(c.key, c.name, c.type, c.value);
    EXPECT_EQ(RecordedGameFolders(), std::vector<std::string>{game});
    auto found = Discover();
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, std::vector<std::string>{file});
  }
  // Both keys naming the game: searched once.
  Set(kGameKey, L"InstallPath", REG_SZ, game + "\\_retail_\\");
  // InstallLocation is still set from the last case; once _retail_ is taken off InstallPath the
  // two are equal and the second is dropped.
  EXPECT_EQ(RecordedGameFolders(), std::vector<std::string>{game});
}

TEST_F(RecordedFoldersWinTest, KeysMissingOrNamingAFolderThatIsGone) {
  // The game exists in every case, so a failed search means that no record led to it.
  Game("World of Warcraft", "ACC");
  const std::string game = other_drive_ + "\\World of Warcraft";
  const std::string gone = other_drive_ + "\\Gone";
  struct Case {
    const char* what;
    std::function<void()> set;
    // Folders are listed whether or not they exist; discovery tells them apart later.
    std::vector<std::string> recorded;
    bool found;
  } cases[] = {
      {"both keys missing", [] {}, {}, false},
      {"keys without the values",
       [&] {
         Set(kGameKey, L"Other", REG_SZ, game);
         Set(kUninstallKey, L"DisplayName", REG_SZ, "World of Warcraft");
       },
       {},
       false},
      {"empty and of another type",
       [&] {
         Set(kGameKey, L"InstallPath", REG_SZ, "");
         Set(kUninstallKey, L"InstallLocation", REG_DWORD, "");
       },
       {},
       false},
      {"InstallPath gone, InstallLocation there",
       [&] {
         Set(kGameKey, L"InstallPath", REG_SZ, gone + "\\_retail_\\");
         Set(kUninstallKey, L"InstallLocation", REG_SZ, game + "\\");
       },
       {gone, game},
       true},
      {"both gone",
       [&] {
         Set(kGameKey, L"InstallPath", REG_SZ, gone + "\\_retail_\\");
         // The 2 makes this differ from the folder above, so that the list keeps both.
         Set(kUninstallKey, L"InstallLocation", REG_SZ, gone + "2");
       },
       {gone, gone + "2"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    c.set();
    EXPECT_EQ(RecordedGameFolders(), c.recorded);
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

// Both folders hold a game, and only the default's file is returned: recorded folders are not
// added to an earlier hit.
TEST_F(RecordedFoldersWinTest, DefaultFolderAndWowDirStillDecide) {
  Game("World of Warcraft", "Recorded");
  Set(kGameKey, L"InstallPath", REG_SZ,
      other_drive_ + "\\World of Warcraft\\_retail_\\");
  const std::string in_default = Game("Default", "D");
  auto found = Discover("", {other_drive_ + "\\Default"});
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, std::vector<std::string>{in_default});

  // The registry still names a real game here, yet a wrong wow_dir ends in an error instead of
  // falling back to it.
  const std::string wrong = other_drive_ + "\\Nowhere";
  auto err = Discover(wrong);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(),
            "no Fraymark.lua under wow_dir=" + GoQuote(wrong) +
                "; has the addon recorded a match and the game been "
                "reloaded?");
}

}  // namespace
}  // namespace fraymark
