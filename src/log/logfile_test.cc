#include "log/logfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/proc.h"
#include "platform/sys.h"
#include "testing/testutil.h"

namespace fraymark {
namespace {

bool OnWindows() { return NativePathStyle() == PathStyle::kWindows; }

using testing::ScopedEnv;

// The lines of a file, without their line breaks; none when it is missing.
// A last piece without a line break is kept as it is, so that a torn line
// shows.
std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

uint64_t SizeOrZero(const std::string& path) {
  auto size = sys::FileSize(path);
  return size ? *size : 0;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

// A line as the log file writes it, "2026-03-01T14:05:09+01:00 [PID] TEXT":
// its process id and its text.
struct Stamped {
  std::string pid;
  std::string text;
};
std::optional<Stamped> ParseStamped(std::string_view line) {
  // 'd' stands for a digit, '+' for either sign.
  constexpr std::string_view kStamp = "dddd-dd-ddTdd:dd:dd+dd:dd [";
  if (line.size() < kStamp.size()) return std::nullopt;
  for (size_t i = 0; i < kStamp.size(); ++i) {
    const char c = line[i];
    const bool fits = kStamp[i] == 'd'   ? AllDigits(line.substr(i, 1))
                      : kStamp[i] == '+' ? c == '+' || c == '-'
                                         : c == kStamp[i];
    if (!fits) return std::nullopt;
  }
  line.remove_prefix(kStamp.size());
  const size_t close = line.find("] ");
  if (close == std::string_view::npos || !AllDigits(line.substr(0, close))) {
    return std::nullopt;
  }
  return Stamped{std::string(line.substr(0, close)),
                 std::string(line.substr(close + 2))};
}

TEST(LogFileTest, TimeIsIso8601WithTheOffsetFromUtc) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 17;
  t.tm_hour = 21;
  t.tm_min = 5;
  t.tm_sec = 3;
  struct Case {
    int offset_seconds;
    const char* want;
  } cases[] = {
      {3600, "2026-12-17T21:05:03+01:00"},
      {0, "2026-12-17T21:05:03+00:00"},
      {-5 * 3600, "2026-12-17T21:05:03-05:00"},
      {-(9 * 3600 + 30 * 60), "2026-12-17T21:05:03-09:30"},
      {5 * 3600 + 45 * 60, "2026-12-17T21:05:03+05:45"},
      {14 * 3600, "2026-12-17T21:05:03+14:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogTime(t, c.offset_seconds), c.want) << c.offset_seconds;
  }
  std::tm early{};
  early.tm_year = 2001 - 1900;
  early.tm_mday = 2;
  EXPECT_EQ(FormatLogTime(early, -30 * 60), "2001-01-02T00:00:00-00:30");
}

TEST(LogFileTest, LineIsStampTheProcessIdAndTheTextUnchanged) {
  sys::ZonedTime now;
  now.local.tm_year = 2026 - 1900;
  now.local.tm_mon = 0;
  now.local.tm_mday = 9;
  now.local.tm_hour = 8;
  now.local.tm_min = 7;
  now.local.tm_sec = 6;
  now.utc_offset_seconds = 7200;
  EXPECT_EQ(
      LogFileLine(now, 4242, "ACC: 3 match(es) in file \xe2\x80\x94 2 new"),
      "2026-01-09T08:07:06+02:00 [4242] ACC: 3 match(es) in file "
      "\xe2\x80\x94 2 new\n");
  EXPECT_EQ(LogFileLine(now, 7, ""), "2026-01-09T08:07:06+02:00 [7] \n");
}

TEST(LogFileTest, ZonedTimeNowAgreesWithTheClock) {
  // The offset is whole minutes and within the zones that exist; the local
  // time minus the offset is UTC now.
  sys::ZonedTime now = sys::ZonedTimeNow();
  EXPECT_EQ(now.utc_offset_seconds % 60, 0);
  EXPECT_LE(std::abs(now.utc_offset_seconds), 14 * 3600);
  std::tm local = now.local;
  auto days = std::chrono::sys_days(std::chrono::year_month_day(
      std::chrono::year(local.tm_year + 1900),
      std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
      std::chrono::day(static_cast<unsigned>(local.tm_mday))));
  auto as_utc = days + std::chrono::hours(local.tm_hour) +
                std::chrono::minutes(local.tm_min) +
                std::chrono::seconds(local.tm_sec) -
                std::chrono::seconds(now.utc_offset_seconds);
  auto diff = std::chrono::system_clock::now() - as_utc;
  EXPECT_LT(std::chrono::abs(diff), std::chrono::seconds(5));
}

TEST(LogFileTest, AppendMakesTheFolderAndAddsStampedLines) {
  testing::TempDir dir;
  LogFile file(dir.Native("a/b/FraymarkUploader/uploader.log"));
  ASSERT_TRUE(file.Append("first"));
  ASSERT_TRUE(file.Append("second \xe2\x80\x94 with an em dash"));
  auto lines = FileLines(file.path());
  ASSERT_EQ(lines.size(), 2u);
  auto first = ParseStamped(lines[0]);
  ASSERT_TRUE(first) << lines[0];
  EXPECT_EQ(first->pid, std::to_string(sys::ProcessId()));
  EXPECT_EQ(first->text, "first");
  auto second = ParseStamped(lines[1]);
  ASSERT_TRUE(second) << lines[1];
  EXPECT_EQ(second->text, "second \xe2\x80\x94 with an em dash");
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::path(file.older_path())));
}

TEST(LogFileTest, AFolderThatCannotBeMadeIsAnErrorNamingThePath) {
  testing::TempDir dir;
  // A file where the folder should be.
  const std::string blocker = dir.Write("FraymarkUploader", "not a folder");
  LogFile file(dir.Native("FraymarkUploader/uploader.log"));
  auto st = file.Append("line");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find(blocker), std::string::npos)
      << st.error().message();
}

TEST(LogFileTest, PastTheLimitTheFileBecomesTheOlderOneAndReplacesIt) {
  testing::TempDir dir;
  const std::string line(60, 'x');
  LogFile file(dir.Native("uploader.log"), 1000);
  int n = 0;
  auto append = [&] {
    ASSERT_TRUE(file.Append(std::to_string(n++) + " " + line));
  };
  // Lines are about 100 bytes: the tenth reaches the limit and rotates.
  while (!std::filesystem::exists(std::filesystem::path(file.older_path()))) {
    append();
    ASSERT_LT(n, 20);
  }
  EXPECT_GE(SizeOrZero(file.older_path()), 1000u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file.path())));
  // Many more rotations: the two files hold the newest lines, in order,
  // and never much more than twice the limit.
  for (int i = 0; i < 95; ++i) {
    append();
    EXPECT_LT(SizeOrZero(file.path()) + SizeOrZero(file.older_path()), 2200u);
  }
  std::vector<std::string> all = FileLines(file.older_path());
  for (const std::string& l : FileLines(file.path())) all.push_back(l);
  ASSERT_GE(all.size(), 10u);
  for (size_t i = 0; i < all.size(); ++i) {
    auto stamped = ParseStamped(all[i]);
    ASSERT_TRUE(stamped) << all[i];
    EXPECT_EQ(stamped->text, std::to_string(n - static_cast<int>(all.size()) +
                                            static_cast<int>(i)) +
                                 " " + line);
  }
}

TEST(LogFileTest, RotationLooksAtTheFileAgainUnderTheLock) {
  // Another process rotated the file after this one's append saw it at the
  // limit: the file is small again, or not there yet, and stays as it is.
  testing::TempDir dir;
  LogFile file(dir.Native("uploader.log"), 100);
  dir.Write("uploader.1.log", std::string(150, 'o') + "\n");
  ASSERT_TRUE(file.Rotate());
  dir.Write("uploader.log", "new\n");
  ASSERT_TRUE(file.Rotate());
  EXPECT_EQ(FileLines(file.path()), std::vector<std::string>{"new"});
  EXPECT_EQ(SizeOrZero(file.older_path()), 151u);
  // At the limit it is rotated.
  dir.Write("uploader.log", std::string(99, 'n') + "\n");
  ASSERT_TRUE(file.Rotate());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file.path())));
  EXPECT_EQ(SizeOrZero(file.older_path()), 100u);
}

TEST(LogFileTest, NoRotationWhileAnotherHolderHasTheLock) {
  testing::TempDir dir;
  LogFile file(dir.Native("uploader.log"), 200);
  {
    auto held = sys::FileLock::TryAcquire(dir.Native("uploader.lock"));
    ASSERT_TRUE(held && *held);
    // The holder is rotating: the writer neither waits nor rotates.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(file.Append(std::string(50, 'a')));
    EXPECT_GT(SizeOrZero(file.path()), 500u);
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::path(file.older_path())));
    auto again = sys::FileLock::TryAcquire(dir.Native("uploader.lock"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "the lock is held";
  }
  ASSERT_TRUE(file.Append("next"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file.path())));
  EXPECT_EQ(FileLines(file.older_path()).size(), 11u);
}

TEST(LogFileTest, ThreadsOfOneProcessAppendAndRotateAtOnce) {
  testing::TempDir dir;
  LogFile file(dir.Native("uploader.log"), 4096);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&file, t] {
      for (int i = 0; i < kLines; ++i) {
        EXPECT_TRUE(file.Append("thread " + std::to_string(t) + " line " +
                                std::to_string(i)));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Whole lines, each thread's newest ones in order up to its last.
  std::vector<std::string> lines = FileLines(file.older_path());
  for (const std::string& l : FileLines(file.path())) lines.push_back(l);
  // "thread T line I", T one digit.
  constexpr std::string_view kThread = "thread ", kLine = " line ";
  std::map<int, int> last;
  for (const std::string& line : lines) {
    auto stamped = ParseStamped(line);
    ASSERT_TRUE(stamped) << line;
    std::string_view text = stamped->text;
    ASSERT_TRUE(text.starts_with(kThread)) << line;
    text.remove_prefix(kThread.size());
    ASSERT_TRUE(AllDigits(text.substr(0, 1)) &&
                text.substr(1).starts_with(kLine) &&
                AllDigits(text.substr(1 + kLine.size())))
        << line;
    const int t = text[0] - '0';
    const int i = std::stoi(std::string(text.substr(1 + kLine.size())));
    if (auto it = last.find(t); it != last.end()) {
      EXPECT_EQ(i, it->second + 1) << "thread " << t;
    }
    last[t] = i;
  }
  for (auto [t, i] : last) {
    EXPECT_EQ(i, kLines - 1) << "thread " << t;
  }
}

// The parameters of a child writer: "PATH|LIMIT|TAG|COUNT".
constexpr char kChildEnv[] = "FRAYMARK_TEST_LOGFILE_CHILD";
constexpr char kChildTest[] = "LogFileChild.DISABLED_AppendsNumberedLines";

// Run by the two-process test in a child process: waits for the go file
// beside the log, then appends COUNT numbered lines of varying length.
TEST(LogFileChild, DISABLED_AppendsNumberedLines) {
  auto param = sys::GetEnv(kChildEnv);
  if (!param) GTEST_SKIP() << "runs only as a child";
  std::vector<std::string> parts;
  std::stringstream in(*param);
  for (std::string p; std::getline(in, p, '|');) parts.push_back(p);
  ASSERT_EQ(parts.size(), 4u);
  LogFile file(parts[0], std::stoull(parts[1]));
  const std::string& tag = parts[2];
  const int count = std::stoi(parts[3]);
  const std::string dir = DirName(parts[0], NativePathStyle());
  ASSERT_TRUE(sys::WriteFileSynced(
      JoinPath({dir, tag + ".ready"}, NativePathStyle()), "1"));
  const std::filesystem::path go(JoinPath({dir, "go"}, NativePathStyle()));
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(go) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(file.Append(tag + " " + std::to_string(i) + " " +
                            std::string(static_cast<size_t>(i % 97), '=')));
  }
}

// Starts two child writers on one log file with the given limit and waits
// for them; gives the lines of the older file and then of the file.
std::vector<std::string> RunTwoWriters(const testing::TempDir& dir,
                                       uint64_t limit, int count) {
  auto exe = sys::ExecutablePath();
  EXPECT_TRUE(exe.has_value());
  if (!exe) return {};
  const std::string path = dir.Native("uploader.log");
  std::vector<sys::ChildProcess> children;
  for (const char* tag : {"A", "B"}) {
    ScopedEnv param(kChildEnv, path + "|" + std::to_string(limit) + "|" + tag +
                                   "|" + std::to_string(count));
    auto child =
        sys::StartProcess(*exe, {"--gtest_filter=" + std::string(kChildTest),
                                 "--gtest_also_run_disabled_tests"});
    EXPECT_TRUE(child.has_value()) << child.error().message();
    if (!child) return {};
    children.push_back(*child);
  }
  // Both children started (process start-up is slow under Wine): let them
  // write at the same moment.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (
      !(std::filesystem::exists(std::filesystem::path(dir.Native("A.ready"))) &&
        std::filesystem::exists(
            std::filesystem::path(dir.Native("B.ready")))) &&
      std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(sys::WriteFileSynced(dir.Native("go"), "1"));
  for (auto& child : children) {
    auto code = sys::WaitProcess(&child);
    EXPECT_TRUE(code.has_value());
    EXPECT_EQ(code.value_or(-1), 0) << "a child writer failed";
  }
  LogFile file(path, limit);
  std::vector<std::string> lines = FileLines(file.older_path());
  for (const std::string& l : FileLines(file.path())) lines.push_back(l);
  return lines;
}

// Checks that every line is whole and names its writer, and gives for each
// writer ("A", "B") the numbers of its lines in the order found.
std::map<std::string, std::vector<int>> NumbersByWriter(
    const std::vector<std::string>& lines) {
  std::map<std::string, std::vector<int>> found;
  std::map<std::string, std::string> pid_of;
  for (const std::string& line : lines) {
    // "W N ==…": the writer (A or B), its line's number and a run of '='.
    auto stamped = ParseStamped(line);
    const std::string_view text =
        stamped ? std::string_view(stamped->text) : std::string_view();
    const size_t space = text.find(' ', 2);
    const bool whole =
        stamped && text.size() >= 4 && (text[0] == 'A' || text[0] == 'B') &&
        text[1] == ' ' && space != std::string_view::npos &&
        AllDigits(text.substr(2, space - 2)) &&
        text.substr(space + 1).find_first_not_of('=') == std::string_view::npos;
    if (!whole) {
      ADD_FAILURE() << "torn or foreign line: " << line;
      continue;
    }
    const std::string writer(text.substr(0, 1));
    const int n = std::stoi(std::string(text.substr(2, space - 2)));
    EXPECT_EQ(text.size() - space - 1, static_cast<size_t>(n % 97)) << line;
    auto [it, fresh] = pid_of.emplace(writer, stamped->pid);
    EXPECT_EQ(it->second, stamped->pid) << "one writer, one process id";
    found[writer].push_back(n);
  }
  return found;
}

TEST(LogFileTest, TwoProcessesAppendingAndRotatingLoseNoLine) {
  // Under Wine each append costs far more: fewer lines there.
  const int count = OnWindows() ? 1500 : 4000;
  {
    // The limit is past half of all lines: one rotation, and every line of
    // both writers is in the two files exactly once.
    testing::TempDir dir;
    const uint64_t total = 2 * static_cast<uint64_t>(count) * 90;
    auto lines = RunTwoWriters(dir, total * 6 / 10, count);
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_TRUE(std::filesystem::exists(
        std::filesystem::path(dir.Native("uploader.1.log"))));
    auto found = NumbersByWriter(lines);
    for (const char* tag : {"A", "B"}) {
      std::vector<int> numbers = found[tag];
      std::sort(numbers.begin(), numbers.end());
      ASSERT_EQ(numbers.size(), static_cast<size_t>(count)) << tag;
      for (int i = 0; i < count; ++i) ASSERT_EQ(numbers[i], i) << tag;
    }
  }
  {
    // A small limit: dozens of rotations while both write. The files keep
    // each writer's newest lines without a gap or a repeat: one unbroken
    // run up to its last line (or none at all, when the other writer went
    // on long enough to push them all out).
    testing::TempDir dir;
    const uint64_t limit = 8 * 1024;
    auto lines = RunTwoWriters(dir, limit, count);
    ASSERT_FALSE(::testing::Test::HasFailure());
    auto found = NumbersByWriter(lines);
    ASSERT_FALSE(found.empty());
    for (auto& [tag, numbers] : found) {
      std::sort(numbers.begin(), numbers.end());
      EXPECT_EQ(numbers.back(), count - 1) << tag;
      for (size_t i = 1; i < numbers.size(); ++i) {
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1)
            << tag << ": a gap or a repeat after " << numbers[i - 1];
      }
    }
    // What the two files hold is about twice the limit, not more.
    uint64_t held = SizeOrZero(dir.Native("uploader.log")) +
                    SizeOrZero(dir.Native("uploader.1.log"));
    EXPECT_GT(held, limit);
    EXPECT_LT(held, 2 * limit + 2048);
  }
}

}  // namespace
}  // namespace fraymark
