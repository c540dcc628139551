#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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
