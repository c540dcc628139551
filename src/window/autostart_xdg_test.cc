#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/proc.h"
#include "platform/sys.h"
#include "testing/testutil.h"
#include "window/autostart.h"
#include "window/autostart_xdg.h"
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

// The service form, as on a system that runs systemd, against a
// configuration folder of the test's own.
class ServiceAutoStartTest : public XdgAutoStartTest {
 protected:
  std::string Unit() {
    return dir_.Native("systemd/user/fraymark-uploader.service");
  }
  std::string Link() {
    return dir_.Native(
        "systemd/user/default.target.wants/fraymark-uploader.service");
  }
  const std::string exe_ = "/home/deck/Jeux vid\xc3\xa9o/Fraymark $1/F";
  const LoginForm kService = LoginForm::kSystemdService;
  const LoginForm kXdg = LoginForm::kXdgEntry;
};

TEST_F(ServiceAutoStartTest, RegisterReadBackAndRemove) {
  namespace fs = std::filesystem;
  testing::ScopedEnv proxy("HTTPS_PROXY", "http://user:secret@127.0.0.1:3128");
  testing::ScopedEnv lower("https_proxy", std::nullopt);
  testing::ScopedEnv none("NO_PROXY", std::nullopt);
  EXPECT_FALSE(IsAutoStartEnabledAs(kService, exe_));
  ASSERT_TRUE(SetAutoStartAs(kService, exe_, true));
  auto text = sys::ReadFile(Unit());
  ASSERT_TRUE(text);
  EXPECT_TRUE(SystemdUnitStarts(*text, exe_)) << *text;
  EXPECT_NE(text->find("Environment=\"HTTPS_PROXY=http://user:secret@"
                       "127.0.0.1:3128\""),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("Environment=\"XDG_CONFIG_HOME=" + dir_.path() + "\""),
            std::string::npos);
  // It may hold a password: its owner alone reads it.
  EXPECT_EQ(fs::status(Unit()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Enabled as systemctl enables it: a link to the unit.
  EXPECT_TRUE(fs::is_symlink(Link()));
  EXPECT_EQ(fs::read_symlink(Link()), Unit());
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_TRUE(IsAutoStartEnabledAs(kService, exe_));
  EXPECT_FALSE(IsAutoStartEnabledAs(kService, "/elsewhere/F"));
  // The XDG form does not read the service: it would not start there.
  EXPECT_FALSE(IsAutoStartEnabledAs(kXdg, exe_));

  // Registering again leaves one unit, one link, nothing temporary.
  ASSERT_TRUE(SetAutoStartAs(kService, exe_, true));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Native("systemd/user")),
                          fs::directory_iterator()),
            2);
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(Link()).parent_path()),
                          fs::directory_iterator()),
            1);

  // A unit that is not enabled does not start.
  fs::remove(Link());
  EXPECT_FALSE(IsAutoStartEnabledAs(kService, exe_));

  ASSERT_TRUE(SetAutoStartAs(kService, exe_, true));
  ASSERT_TRUE(SetAutoStartAs(kService, exe_, false));
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(fs::is_symlink(Link()));
  EXPECT_FALSE(IsAutoStartEnabledAs(kService, exe_));
  EXPECT_TRUE(SetAutoStartAs(kService, exe_, false));
}

TEST_F(ServiceAutoStartTest, OneFormAtATime) {
  namespace fs = std::filesystem;
  // An entry left by an older version shows the box ticked.
  ASSERT_TRUE(SetAutoStartAs(kXdg, exe_, true));
  EXPECT_TRUE(fs::exists(entry_));
  EXPECT_TRUE(IsAutoStartEnabledAs(kService, exe_));
  // Ticking in the service form replaces it.
  ASSERT_TRUE(SetAutoStartAs(kService, exe_, true));
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_TRUE(fs::exists(Unit()));
  // Ticking in the XDG form removes the service.
  ASSERT_TRUE(SetAutoStartAs(kXdg, exe_, true));
  EXPECT_TRUE(fs::exists(entry_));
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(fs::is_symlink(Link()));
  // Unticking removes whichever is there.
  ASSERT_TRUE(SetAutoStartAs(kService, exe_, true));
  dir_.Write("autostart/FraymarkUploader.desktop",
             DesktopEntryText(DesktopExec(exe_)));
  ASSERT_TRUE(SetAutoStartAs(kService, exe_, false));
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(IsAutoStartEnabledAs(kService, exe_));
}

TEST_F(ServiceAutoStartTest, PathWithAControlCharacterIsRefused) {
  // systemd would refuse the unit at the next login, silently.
  const std::string exe = "/home/me/tab	here/F";
  auto set = SetAutoStartAs(kService, exe, true);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(),
            "systemd does not start a program whose path holds a control "
            "character: \"/home/me/tab\\there/F\"");
  EXPECT_FALSE(std::filesystem::exists(Unit()));
  EXPECT_FALSE(IsAutoStartEnabledAs(kService, exe));
  // The XDG entry has no such bound.
  ASSERT_TRUE(SetAutoStartAs(kXdg, exe, true));
  EXPECT_TRUE(IsAutoStartEnabledAs(kXdg, exe));
}

TEST_F(ServiceAutoStartTest, FailureLeavesTheErrorText) {
  // The unit's folder is a file.
  dir_.Write("systemd/user", "x");
  auto set = SetAutoStartAs(kService, exe_, true);
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().message().find(": not a directory"),
            std::string::npos)
      << "[" << set.error().message() << "]";
  EXPECT_FALSE(IsAutoStartEnabledAs(kService, exe_));
}

}  // namespace
}  // namespace fraymark
