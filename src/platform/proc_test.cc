#include "platform/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/sys.h"

namespace fraymark {
namespace {

using std::chrono::milliseconds;

constexpr char kChildEnv[] = "FRAYMARK_PROC_CHILD";

// Run by the tests below in a child process: ends with the code that the
// environment asks for, or sleeps for a minute.
TEST(ProcChild, DISABLED_EndsAsTold) {
  auto code = sys::GetEnv(kChildEnv);
  if (!code) GTEST_SKIP() << "runs only as a child";
  if (*code == "sleep") std::this_thread::sleep_for(std::chrono::minutes(1));
  std::exit(std::atoi(code->c_str()));
}

class RunWithTimeLimitTest : public ::testing::Test {
 protected:
  // Runs this test program as the child, told `what` to do.
  Result<int> RunChild(const std::string& what, milliseconds limit) {
    auto exe = sys::ExecutablePath();
    EXPECT_TRUE(exe.has_value());
    if (!exe) return Fail("no executable path");
    EXPECT_TRUE(sys::SetEnv(kChildEnv, what));
    auto code = sys::RunWithTimeLimit(
        *exe,
        {"--gtest_filter=ProcChild.DISABLED_EndsAsTold",
         "--gtest_also_run_disabled_tests"},
        limit);
    EXPECT_TRUE(sys::SetEnv(kChildEnv, std::nullopt));
    return code;
  }
};

TEST_F(RunWithTimeLimitTest, GivesTheExitCode) {
  for (int want : {0, 3}) {
    auto code = RunChild(std::to_string(want), std::chrono::minutes(1));
    ASSERT_TRUE(code.has_value()) << code.error().message();
    EXPECT_EQ(*code, want);
  }
}

TEST_F(RunWithTimeLimitTest, EndsAChildThatRunsTooLong) {
  const auto start = std::chrono::steady_clock::now();
  auto code = RunChild("sleep", milliseconds(500));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(code.has_value());
  EXPECT_NE(code.error().message().find("did not end within 500 ms"),
            std::string::npos)
      << code.error().message();
  // Well before the child's minute is up.
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(RunWithTimeLimitTest, AProgramThatIsNotThereFails) {
  auto code = sys::RunWithTimeLimit("fraymark-no-such-program", {},
                                    std::chrono::seconds(10));
  // POSIX starts the child and its exec fails (127); Windows cannot start
  // it at all.
  EXPECT_TRUE(!code.has_value() || *code == 127);
}

}  // namespace
}  // namespace fraymark
