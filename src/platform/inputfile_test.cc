#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys.h"
#include "testing/testutil.h"

namespace fraymark {
namespace {

namespace fs = std::filesystem;

// Reads up to `limit` bytes of `file`; gives how many it read.
size_t ReadUpTo(sys::InputFile& file, size_t limit) {
  std::string buf(4096, '\0');
  size_t total = 0;
  while (total < limit) {
    auto n = file.Read(buf.data(), std::min(buf.size(), limit - total));
    EXPECT_TRUE(n) << n.error().message();
    if (!n || *n == 0) break;
    total += *n;
  }
  return total;
}

TEST(InputFileTest, ChangedWhileReadSeesWritesOfOtherPrograms) {
  const std::string text(100000, 'a');
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> write;  // between the two halves
    bool changed;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, false},
      {"appended",
       [](const fs::path& p) {
         std::ofstream(p, std::ios::binary | std::ios::app) << "more";
       },
       true},
      {"cut short", [](const fs::path& p) { fs::resize_file(p, 1000); }, true},
      // A version of the same size: only the time of the write tells it.
      {"rewritten to the same size",
       [&](const fs::path& p) {
         auto before = fs::last_write_time(p);
         std::ofstream(p, std::ios::binary) << std::string(text.size(), 'b');
         fs::last_write_time(p, before + std::chrono::seconds(1));
       },
       true},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string path = dir.Write("Fraymark.lua", text);
    auto file = sys::InputFile::Open(path);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(ReadUpTo(*file, text.size() / 2), text.size() / 2) << c.name;
    EXPECT_FALSE(file->ChangedWhileRead()) << c.name;
    c.write(fs::path(dir.path()) / "Fraymark.lua");
    ReadUpTo(*file, text.size() * 2);
    EXPECT_EQ(file->ChangedWhileRead(), c.changed) << c.name;
  }
}

// Reads at an offset, from other threads at once, leave where Read goes on
// alone, and give nothing past the size the file had when it was opened;
// Seek moves where Read goes on, and reading past that size is a change.
TEST(InputFileTest, ReadsAtOffsetsBesideReadAndSeek) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += std::to_string(i) + ",";
  testing::TempDir dir;
  const std::string path = dir.Write("Fraymark.lua", text);
  auto file = sys::InputFile::Open(path);
  ASSERT_TRUE(file) << file.error().message();

  std::string head(1000, '\0');
  ASSERT_EQ(file->Read(head.data(), head.size()).value_or(0), head.size());
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      const uint64_t at = 50000 * (t + 1);
      std::string piece(70000, '\0');
      auto n = file->ReadAt(piece.data(), piece.size(), at);
      if (n) got[t] = piece.substr(0, *n);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < got.size(); ++t) {
    EXPECT_TRUE(got[t] == text.substr(50000 * (t + 1), 70000)) << t;
  }
  std::string next(10, '\0');
  ASSERT_EQ(file->Read(next.data(), next.size()).value_or(0), next.size());
  EXPECT_EQ(head + next, text.substr(0, 1010));

  // Nothing at or past the size at opening, though the file has grown.
  std::ofstream(fs::path(path), std::ios::binary | std::ios::app) << "grown";
  std::string tail(100, '\0');
  EXPECT_EQ(file->ReadAt(tail.data(), tail.size(), text.size() - 3).value_or(9),
            3u);
  EXPECT_EQ(tail.substr(0, 3), text.substr(text.size() - 3));
  EXPECT_EQ(file->ReadAt(tail.data(), tail.size(), text.size()).value_or(9),
            0u);

  ASSERT_TRUE(file->Seek(text.size() - 2));
  std::string rest(100, '\0');
  auto n = file->Read(rest.data(), rest.size());
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(rest.substr(0, *n), text.substr(text.size() - 2) + "grown");
  EXPECT_TRUE(file->ChangedWhileRead());
}

// A file that another program writes is read whole up to a bound: at the
// bound it is read, one byte past it fails with the bound in the message,
// and a missing one says so.
TEST(ReadFileAtMostTest, WholeFileUpToTheBound) {
  testing::TempDir dir;
  const struct {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"empty", "", true},
      {"small", "abc", true},
      {"at the bound", std::string(64, 'x'), true},
      {"past the bound", std::string(65, 'x'), false},
      {"far past it", std::string(100000, 'x'), false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Write(c.name, c.text);
    auto text = sys::ReadFileAtMost(path, 64);
    ASSERT_EQ(text.has_value(), c.read) << c.name;
    if (c.read) {
      EXPECT_EQ(*text, c.text) << c.name;
    } else {
      EXPECT_EQ(text.error().message(),
                "read " + path + ": larger than 64 bytes");
    }
  }
  auto missing = sys::ReadFileAtMost(dir.Native("missing"), 64);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Error::Kind::kNotFound);
}

}  // namespace
}  // namespace fraymark
