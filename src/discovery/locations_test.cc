/*
 * Runs SystemLocations under controlled environment variables and checks the paths and errors that
 * come out. The Windows and XDG variables are set side by side where one expectation serves both
 * systems; where the error texts or fallbacks differ, the test branches on the native path style.
 */
#include "discovery/locations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "log/logfile.h"
#include "testing/testutil.h"

namespace fraymark {
namespace {

using testing::ScopedEnv;

bool OnWindows() { return NativePathStyle() == PathStyle::kWindows; }

TEST(LocationsTest, FilesSitInTheProgramsFolders) {
  testing::TempDir config;
  testing::TempDir local;
  // The configuration and local state variables point to different folders, so a path built from
  // the wrong one fails the checks.
  ScopedEnv appdata("AppData", config.path());
  ScopedEnv xdg_config("XDG_CONFIG_HOME", config.path());
  ScopedEnv local_appdata("LocalAppData", local.path());
  ScopedEnv xdg_state("XDG_STATE_HOME", local.path());

  const Locations where = SystemLocations();
  EXPECT_EQ(where.style, NativePathStyle());
  ASSERT_TRUE(where.exe_path.has_value());
  EXPECT_EQ(where.state_dir.value(), config.Native("FraymarkUploader"));
  EXPECT_EQ(where.StateFile().value(),
            config.Native("FraymarkUploader/state.json"));
  EXPECT_EQ(where.SyncLock().value(),
            config.Native("FraymarkUploader/sync.lock"));
  EXPECT_EQ(where.log_dir.value(), local.Native("FraymarkUploader"));
  EXPECT_EQ(where.LogFile().value(),
            local.Native("FraymarkUploader/uploader.log"));
  LogFile file(*where.LogFile());
  // The older log stays in the same folder, with "1" put before the extension.
  EXPECT_EQ(file.older_path(), local.Native("FraymarkUploader/uploader.1.log"));
}

TEST(LocationsTest, AreWorkedOutOnceAndKeptWhenTheEnvironmentChanges) {
  testing::TempDir first;
  testing::TempDir second;
  std::optional<Locations> where;
  {
    // These overrides last only for the inner block, so the paths are worked out while the first
    // folder is in force.
    ScopedEnv appdata("AppData", first.path());
    ScopedEnv xdg("XDG_CONFIG_HOME", first.path());
    where = SystemLocations();
  }
  ScopedEnv appdata("AppData", second.path());
  ScopedEnv xdg("XDG_CONFIG_HOME", second.path());
  // StateFile joins its path anew on each call, but from the stored folder, so the second
  // environment must not show.
  EXPECT_EQ(where->StateFile().value(),
            first.Native("FraymarkUploader/state.json"));
}

TEST(LocationsTest, AFolderThatCannotBeWorkedOutKeepsTheReason) {
  if (OnWindows()) {
    ScopedEnv appdata("AppData", std::nullopt);
    ScopedEnv local("LocalAppData", std::nullopt);
    const Locations where = SystemLocations();
    // Both paths come from state_dir and so carry the same reason; the log file has its own, from
    // log_dir.
    for (const auto& path : {where.StateFile(), where.SyncLock()}) {
      ASSERT_FALSE(path.has_value());
      EXPECT_EQ(path.error().message(), "%AppData% is not defined");
    }
    ASSERT_FALSE(where.LogFile().has_value());
    EXPECT_EQ(where.LogFile().error().message(),
              "%LocalAppData% is not defined");
    return;
  }
  {
    // An XDG variable that is empty counts as unset, so the defaults under $HOME apply.
    ScopedEnv config("XDG_CONFIG_HOME", "");
    ScopedEnv state("XDG_STATE_HOME", "");
    ScopedEnv home("HOME", "/home/someone");
    const Locations where = SystemLocations();
    EXPECT_EQ(where.StateFile().value(),
              "/home/someone/.config/FraymarkUploader/state.json");
    EXPECT_EQ(where.LogFile().value(),
              "/home/someone/.local/state/FraymarkUploader/uploader.log");
  }
  // With $HOME gone as well there is no fallback left, and the reason names both variables that
  // were tried.
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv state("XDG_STATE_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  const Locations where = SystemLocations();
  for (const auto& path : {where.StateFile(), where.SyncLock()}) {
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().message(),
              "neither $XDG_CONFIG_HOME nor $HOME is defined");
  }
  ASSERT_FALSE(where.LogFile().has_value());
  EXPECT_EQ(where.LogFile().error().message(),
            "neither $XDG_STATE_HOME nor $HOME is defined");
}

}  // namespace
}  // namespace fraymark
