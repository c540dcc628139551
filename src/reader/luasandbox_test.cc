#include "reader/luasandbox.h"

extern "C" {
#include <lua.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "log/logfile.h"
#include "platform/sys.h"
#include "testing/testutil.h"

namespace fraymark {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// An error raised where no protected call catches it ends the process with
// status 1 and says so, naming the file, on standard error and in the log
// file, instead of Lua's silent exit().
TEST(SandboxTest, ErrorOutsideAProtectedCallIsReportedAndEndsTheProcess) {
  // Where the death test's child is a new run of this test (Windows), it
  // finds the parent's folder through the environment.
  constexpr const char* kFolderVar = "FRAYMARK_TEST_PANIC_DIR";
  std::optional<TempDir> made;
  std::optional<ScopedEnv> env;
  if (!sys::GetEnv(kFolderVar)) {
    made.emplace();
    env.emplace(kFolderVar, made->path());
  }
  const std::filesystem::path folder(*sys::GetEnv(kFolderVar));
  const std::string log = (folder / "uploader.log").string();
  const std::string file = (folder / "Fraymark.lua").string();
  EXPECT_EXIT(
      {
        OpenLogFile(log);
        Sandbox sandbox;
        sandbox.path = &file;
        sandbox.memory_cap = uint64_t{1} << 30;
        sandbox.allocated_cap = uint64_t{1} << 30;
        sandbox.deadline =
            std::chrono::steady_clock::now() + std::chrono::hours(1);
        SandboxState state = OpenSandbox(&sandbox);
        if (state == nullptr) std::_Exit(2);
        lua_pushstring(state.get(), "boom");
        lua_error(state.get());
      },
      ::testing::ExitedWithCode(1),
      "error: reading .*Fraymark\\.lua: Lua error outside a protected call: "
      "boom");
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("error: reading " + file +
                            ": Lua error outside a protected call: boom\n"),
            std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace fraymark
