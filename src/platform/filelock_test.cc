#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/sys.h"
#include "testing/testutil.h"

namespace fraymark {
namespace {

using std::chrono::milliseconds;

TEST(FileLockTest, SecondHolderWaitsAndSaysSoWhenTheWaitIsLong) {
  testing::TempDir dir;
  const std::string path = dir.Native("sync.lock");
  auto first = sys::FileLock::Acquire(path, milliseconds(0), nullptr);
  ASSERT_TRUE(first) << first.error().message();

  std::atomic<bool> acquired{false};
  std::atomic<int> long_waits{0};
  std::thread second([&] {
    auto lock =
        sys::FileLock::Acquire(path, milliseconds(50), [&] { ++long_waits; });
    EXPECT_TRUE(lock) << lock.error().message();
    acquired = true;
  });
  // The second holder is still waiting well after its patience ran out.
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_FALSE(acquired);
  EXPECT_EQ(long_waits, 1);
  *first = sys::FileLock::Acquire(dir.Native("other.lock"), milliseconds(0),
                                  nullptr)
               .value();  // releases sync.lock by moving over it
  second.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(long_waits, 1);
}

TEST(FileLockTest, ShortWaitIsNotReportedAndAFreeLockIsTakenAtOnce) {
  testing::TempDir dir;
  const std::string path = dir.Native("sync.lock");
  int long_waits = 0;
  {
    auto lock =
        sys::FileLock::Acquire(path, milliseconds(0), [&] { ++long_waits; });
    ASSERT_TRUE(lock);
  }
  // Released when destroyed: free again without any wait.
  auto again =
      sys::FileLock::Acquire(path, milliseconds(0), [&] { ++long_waits; });
  ASSERT_TRUE(again);
  EXPECT_EQ(long_waits, 0);
}

TEST(FileLockTest, MissingFolderIsAnErrorNamingThePath) {
  testing::TempDir dir;
  const std::string path = dir.Native("missing/sync.lock");
  auto lock = sys::FileLock::Acquire(path, milliseconds(0), nullptr);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message().rfind("open " + path + ": ", 0), 0u)
      << lock.error().message();
}

}  // namespace
}  // namespace fraymark
