#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/proc.h"
#include "platform/sys.h"
#include "testing/testutil.h"
#include "window/autostart.h"
#include "window/startentry.h"

namespace fraymark {
namespace {

// Start at login against an autostart folder of the test's own, found
// through $XDG_CONFIG_HOME as the desktop finds it.
class XdgAutoStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = sys::GetEnv("XDG_CONFIG_HOME");
    ASSERT_TRUE(sys::SetEnv("XDG_CONFIG_HOME", dir_.path()));
    entry_ = dir_.Native("autostart/FraymarkUploader.desktop");
  }
  void TearDown() override { (void)sys::SetEnv("XDG_CONFIG_HOME", saved_); }

  std::string Exe() { return *sys::ExecutablePath(); }

  testing::TempDir dir_;
  std::string entry_;
  std::optional<std::string> saved_;
};

TEST_F(XdgAutoStartTest, RegisterReadBackAndRemove) {
  EXPECT_FALSE(IsAutoStartEnabled());
  ASSERT_TRUE(SetAutoStart(true));
  auto text = sys::ReadFile(entry_);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, DesktopEntryText(DesktopExec(Exe())));
  EXPECT_EQ(*autoStartTarget(), DesktopExec(Exe()));
  EXPECT_TRUE(IsAutoStartEnabled());
  // Registering again leaves one entry and no temporary file behind.
  ASSERT_TRUE(SetAutoStart(true));
  EXPECT_EQ(std::distance(
                std::filesystem::directory_iterator(dir_.Native("autostart")),
                std::filesystem::directory_iterator()),
            1);
  ASSERT_TRUE(SetAutoStart(false));
  EXPECT_FALSE(std::filesystem::exists(entry_));
  EXPECT_FALSE(IsAutoStartEnabled());
  // Removing what is not there succeeds, also without the folder.
  EXPECT_TRUE(SetAutoStart(false));
  std::filesystem::remove_all(dir_.Native("autostart"));
  EXPECT_TRUE(SetAutoStart(false));
}

TEST_F(XdgAutoStartTest, EntriesWrittenByOthers) {
  struct Case {
    std::string body;
    bool enabled;
  };
  const std::string exec = DesktopExec(Exe());
  const Case cases[] = {
      {"[Desktop Entry]\nExec=" + exec + "\n", true},
      {"[Desktop Entry]\nExec= \t" + exec + "  \n", true},
      {"[Desktop Entry]\nExec=" + exec + "\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=\"/opt/other/FraymarkUploader\" -watch\n", false},
      {"[Desktop Entry]\nExec=" + exec + " -once\n", false},
  };
  for (const Case& c : cases) {
    dir_.Write("autostart/FraymarkUploader.desktop", c.body);
    EXPECT_EQ(IsAutoStartEnabled(), c.enabled) << c.body;
  }
  // Ticking the box over an entry of another copy makes it this one's.
  ASSERT_TRUE(SetAutoStart(true));
  EXPECT_TRUE(IsAutoStartEnabled());
}

TEST_F(XdgAutoStartTest, ErrorsCarryTheSystemsText) {
  // The configuration folder is a file: nothing can be made below it.
  std::string file = dir_.Write("notafolder", "x");
  ASSERT_TRUE(sys::SetEnv("XDG_CONFIG_HOME", file));
  auto set = SetAutoStart(true);
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().message().find(": not a directory"), std::string::npos)
      << "[" << set.error().message() << "]";
  EXPECT_FALSE(IsAutoStartEnabled());
}

}  // namespace
}  // namespace fraymark
