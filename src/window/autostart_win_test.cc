#include <gtest/gtest.h>
#include <windows.h>

#include "platform/sys.h"
#include "platform/wintext_win.h"
#include "window/autostart.h"
#include "window/startentry.h"

namespace fraymark {
namespace {

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kScratch[] = L"Software\\FraymarkUploaderTest";

// Start at login against a scratch key: HKEY_CURRENT_USER is redirected to
// it for this process, so the real Run key of the user is never touched
// and a missing Run key can be tried too.
class RunKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &scratch_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, scratch_), ERROR_SUCCESS);
    HKEY run;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRun, 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(run);
  }
  void TearDown() override {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegCloseKey(scratch_);
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
  }

  void Store(DWORD type, const std::wstring& text) {
    HKEY run;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_SET_VALUE, &run),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(run, L"FraymarkUploader", 0, type,
                             reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(run);
  }
  // The stored value's type and text; type 0 when it is missing.
  std::pair<DWORD, std::wstring> Stored() {
    wchar_t buf[2048] = {};
    DWORD type = 0;
    DWORD size = sizeof buf - sizeof(wchar_t);
    LONG rc = RegGetValueW(HKEY_CURRENT_USER, kRun, L"FraymarkUploader",
                           RRF_RT_ANY | RRF_NOEXPAND, &type, buf, &size);
    if (rc != ERROR_SUCCESS) return {0, L""};
    return {type, buf};
  }
  std::string Target() { return QuotedStartCommand(*sys::ExecutablePath()); }

  HKEY scratch_ = nullptr;
};

TEST_F(RunKeyTest, RegisterWritesTheExactCommandAndRemoveDeletesIt) {
  EXPECT_FALSE(IsAutoStartEnabled());
  EXPECT_EQ(*autoStartTarget(), Target());
  ASSERT_TRUE(SetAutoStart(true));
  ASSERT_TRUE(SetAutoStart(true));
  auto [type, text] = Stored();
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(win::Narrow(text), Target());
  EXPECT_TRUE(IsAutoStartEnabled());
  ASSERT_TRUE(SetAutoStart(false));
  EXPECT_EQ(Stored().first, 0u);
  EXPECT_FALSE(IsAutoStartEnabled());
  EXPECT_TRUE(SetAutoStart(false));
}

TEST_F(RunKeyTest, StoredValuesThatCountAsRegistered) {
  const std::string target = Target();
  std::string upper;
  for (char c : target) upper += static_cast<char>(toupper(c));
  struct Case {
    DWORD type;
    std::string text;
    bool enabled;
  };
  const Case cases[] = {
      {REG_SZ, target, true},
      {REG_SZ, upper, true},
      {REG_SZ, "  " + target + "\t", true},
      {REG_EXPAND_SZ, target, true},
      {REG_EXPAND_SZ, "%SystemDrive%\\x.exe -watch", false},
      {REG_SZ, target.substr(1, target.size() - 9) + " -watch", false},
      {REG_SZ, "\"C:\\elsewhere\\FraymarkUploader.exe\" -watch", false},
      {REG_SZ, target + " -once", false},
      {REG_MULTI_SZ, target, false},
  };
  for (const Case& c : cases) {
    Store(c.type, win::Widen(c.text));
    EXPECT_EQ(IsAutoStartEnabled(), c.enabled) << c.type << " " << c.text;
  }
  // Ticking the box over a value of another kind replaces it.
  ASSERT_TRUE(SetAutoStart(true));
  EXPECT_EQ(Stored().first, static_cast<DWORD>(REG_SZ));
  EXPECT_TRUE(IsAutoStartEnabled());
}

TEST_F(RunKeyTest, RemovingWithoutARunKeyCreatesItAndSucceeds) {
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, kRun), ERROR_SUCCESS);
  EXPECT_FALSE(IsAutoStartEnabled());
  EXPECT_TRUE(SetAutoStart(false));
  HKEY run;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_READ, &run),
            ERROR_SUCCESS);
  RegCloseKey(run);
}

}  // namespace
}  // namespace fraymark
