// Tests of the platform's file-change notifier against real files in a
// temporary folder: inotify on Linux, ReadDirectoryChangesW under Windows
// (and Wine). Each case waits for the event it expects with a deadline a
// few seconds ahead and ignores whatever else the system reports on the way.
#include "watch/notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/testutil.h"
#include "text/path.h"

namespace fraymark {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Kind = NotifierItem::Kind;

constexpr auto kWait = std::chrono::seconds(5);

// A file-system path from UTF-8 text, on every system.
fs::path FsPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Join(const std::string& folder, const std::string& name) {
  return JoinPath({folder, name}, NativePathStyle());
}

void WriteFile(const std::string& path, const std::string& data,
               std::ios::openmode mode = std::ios::trunc) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::out | mode);
  out << data;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string Describe(const NotifierItem& item) {
  switch (item.kind) {
    case Kind::kEvent:
      return "event " + item.event.path + " ops " +
             std::to_string(item.event.ops);
    case Kind::kError:
      return "error " + (item.error ? item.error->message() : "<none>");
    case Kind::kEventsEnded:
      return "events ended";
    case Kind::kErrorsEnded:
      return "errors ended";
    case Kind::kTimeout:
      return "timeout";
  }
  return "?";
}

std::string Describe(const std::vector<NotifierItem>& items) {
  std::string out;
  for (const NotifierItem& item : items) out += "\n  " + Describe(item);
  return out.empty() ? " nothing" : out;
}

struct Expected {
  std::string path;
  uint32_t op;
};

// Takes items until `done` holds for the last one taken, the deadline a
// few seconds ahead has passed or the stream has ended; gives them all.
std::vector<NotifierItem> TakeUntil(
    Notifier& n, const std::function<bool(const NotifierItem&)>& done) {
  std::vector<NotifierItem> items;
  auto deadline = Notifier::Clock::now() + kWait;
  for (;;) {
    items.push_back(n.Next(deadline));
    const NotifierItem& item = items.back();
    if (item.kind == Kind::kTimeout || item.kind == Kind::kEventsEnded ||
        done(item)) {
      return items;
    }
  }
}

// Takes items until an event has arrived for each expected path with its
// operation among the event's flags (or until TakeUntil gives up). Gives
// every item taken; `all_seen` tells whether all arrived.
std::vector<NotifierItem> WaitFor(Notifier& n,
                                  const std::vector<Expected>& expected,
                                  bool& all_seen) {
  std::vector<bool> seen(expected.size(), false);
  size_t missing = expected.size();
  all_seen = missing == 0;
  if (all_seen) return {};
  auto items = TakeUntil(n, [&](const NotifierItem& item) {
    if (item.kind != Kind::kEvent) return false;
    for (size_t i = 0; i < expected.size(); ++i) {
      if (!seen[i] && item.event.path == expected[i].path &&
          (item.event.ops & expected[i].op) != 0) {
        seen[i] = true;
        --missing;
      }
    }
    return missing == 0;
  });
  all_seen = missing == 0;
  return items;
}

std::unique_ptr<Notifier> MakeNotifier() {
  auto n = NewNotifier();
  EXPECT_TRUE(n.has_value()) << n.error().message();
  return n ? std::move(*n) : nullptr;
}

// One change made in a watched folder and the events it must give.
struct ChangeCase {
  const char* what;
  std::vector<std::string> files_before;  // made before watching starts
  std::function<void(const std::string& folder)> change;
  std::vector<std::pair<std::string, uint32_t>> expected;  // name, op
};

TEST(NotifierTest, ChangesGiveEventsWithFullPaths) {
  const std::vector<ChangeCase> cases = {
      {"create",
       {},
       [](const std::string& d) { WriteFile(Join(d, "Fraymark.lua"), "x"); },
       {{"Fraymark.lua", kOpCreate}}},
      {"write in place",
       {"Fraymark.lua"},
       [](const std::string& d) {
         WriteFile(Join(d, "Fraymark.lua"), "more", std::ios::app);
       },
       {{"Fraymark.lua", kOpWrite}}},
      {"rename aside",
       {"Fraymark.lua"},
       [](const std::string& d) {
         fs::rename(FsPath(Join(d, "Fraymark.lua")),
                    FsPath(Join(d, "Fraymark.lua.bak")));
       },
       {{"Fraymark.lua", kOpRename}, {"Fraymark.lua.bak", kOpCreate}}},
      {"rename onto a free name",
       {"Fraymark.lua.new"},
       [](const std::string& d) {
         fs::rename(FsPath(Join(d, "Fraymark.lua.new")),
                    FsPath(Join(d, "Fraymark.lua")));
       },
       {{"Fraymark.lua.new", kOpRename}, {"Fraymark.lua", kOpCreate}}},
      {"rename over the existing file",
       {"Fraymark.lua", "Fraymark.lua.new"},
       [](const std::string& d) {
         fs::rename(FsPath(Join(d, "Fraymark.lua.new")),
                    FsPath(Join(d, "Fraymark.lua")));
       },
       {{"Fraymark.lua", kOpCreate}}},
      {"delete",
       {"Fraymark.lua"},
       [](const std::string& d) {
         fs::remove(FsPath(Join(d, "Fraymark.lua")));
       },
       {{"Fraymark.lua", kOpRemove}}},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string folder = dir.path();
    for (const std::string& name : c.files_before) {
      WriteFile(Join(folder, name), "old");
    }
    std::unique_ptr<Notifier> n = MakeNotifier();
    ASSERT_NE(n, nullptr);
    auto added = n->Add(folder);
    ASSERT_TRUE(added.has_value()) << added.error().message();
    c.change(folder);
    std::vector<Expected> expected;
    for (const auto& [name, op] : c.expected) {
      expected.push_back({Join(folder, name), op});
    }
    bool all_seen = false;
    auto items = WaitFor(*n, expected, all_seen);
    EXPECT_TRUE(all_seen) << "got:" << Describe(items);
    n->Close();
  }
}

TEST(NotifierTest, EntriesOfSubfoldersGiveNoEvents) {
  testing::TempDir dir;
  const std::string folder = dir.path();
  const std::string sub = Join(folder, "sub");
  fs::create_directory(FsPath(sub));
  std::unique_ptr<Notifier> n = MakeNotifier();
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(n->Add(folder).has_value());

  WriteFile(Join(sub, "Fraymark.lua"), "x");
  // Events of one folder come in order: once the marker's event is in, any
  // event for the subfolder's file would have come before it.
  WriteFile(Join(folder, "marker"), "x");
  bool all_seen = false;
  auto items = WaitFor(*n, {{Join(folder, "marker"), kOpCreate}}, all_seen);
  ASSERT_TRUE(all_seen) << "got:" << Describe(items);
  for (const NotifierItem& item : items) {
    if (item.kind != Kind::kEvent) continue;
    EXPECT_NE(item.event.path, Join(sub, "Fraymark.lua"));
    EXPECT_NE(item.event.path, Join(folder, "Fraymark.lua"));
  }
}

// A missing folder or a file cannot be watched; the notifier stays usable
// for other folders.
TEST(NotifierTest, AddFailsForMissingFolderAndFile) {
  testing::TempDir dir;
  const std::string file = dir.Write("Fraymark.lua", "x");
  for (const std::string& bad : {dir.Native("missing"), file}) {
    SCOPED_TRACE(bad);
    std::unique_ptr<Notifier> n = MakeNotifier();
    ASSERT_NE(n, nullptr);
    auto added = n->Add(bad);
    ASSERT_FALSE(added.has_value());
    // The system's reason alone: the caller names the folder.
    EXPECT_FALSE(added.error().message().empty());
    EXPECT_EQ(added.error().message().find(bad), std::string::npos)
        << added.error().message();

    ASSERT_TRUE(n->Add(dir.path()).has_value());
    WriteFile(Join(dir.path(), "later"), "x");
    bool all_seen = false;
    auto items =
        WaitFor(*n, {{Join(dir.path(), "later"), kOpCreate}}, all_seen);
    EXPECT_TRUE(all_seen) << "got:" << Describe(items);
    fs::remove(FsPath(Join(dir.path(), "later")));
  }
}

TEST(NotifierTest, PastDeadlineGivesTimeoutAndCloseEndsEvents) {
  testing::TempDir dir;
  std::unique_ptr<Notifier> n = MakeNotifier();
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(n->Add(dir.path()).has_value());

  auto past = Notifier::Clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(n->Next(past).kind, Kind::kTimeout);

  // A change that is pending when the notifier closes is not delivered,
  // and Next without a deadline returns at once.
  WriteFile(Join(dir.path(), "Fraymark.lua"), "x");
  n->Close();
  EXPECT_EQ(n->Next(std::nullopt).kind, Kind::kEventsEnded);
  n->Close();
  EXPECT_EQ(n->Next(std::nullopt).kind, Kind::kEventsEnded);
}

TEST(NotifierTest, NonAsciiFolderAndFileNames) {
  testing::TempDir dir;
  const std::string folder = Join(dir.path(), "\xc3\x85sa");  // "Åsa"
  fs::create_directory(FsPath(folder));
  std::unique_ptr<Notifier> n = MakeNotifier();
  ASSERT_NE(n, nullptr);
  auto added = n->Add(folder);
  ASSERT_TRUE(added.has_value()) << added.error().message();

  WriteFile(Join(folder, "Fraymark.lua"), "x");
  WriteFile(Join(folder, "\xc3\x84rger \xe2\x80\x94 \xf0\x9f\x98\x80.lua"),
            "x");  // "Ärger — 😀.lua": a name outside the BMP too
  bool all_seen = false;
  auto items =
      WaitFor(*n,
              {{Join(folder, "Fraymark.lua"), kOpCreate},
               {Join(folder, "\xc3\x84rger \xe2\x80\x94 \xf0\x9f\x98\x80.lua"),
                kOpCreate}},
              all_seen);
  EXPECT_TRUE(all_seen) << "got:" << Describe(items);
}

// More changes than a read takes at once (on Windows, far more than its
// 64 KiB buffer holds) arrive while nobody reads: either every change is
// delivered or an error says that some were lost, never silence; and
// watching goes on afterwards.
TEST(NotifierTest, ChangesBeyondTheBufferAreDeliveredOrReportedLost) {
  testing::TempDir dir;
  const std::string folder = dir.path();
  std::unique_ptr<Notifier> n = MakeNotifier();
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(n->Add(folder).has_value());

  // Long names fill Windows' buffer with a few hundred records; the full
  // paths stay below the classic limit of 260 characters.
  constexpr int kFiles = 800;
  const std::string stem = "many-" + std::string(140, 'x') + "-";
  const std::string prefix = Join(folder, stem);
  for (int i = 0; i < kFiles; ++i) {
    WriteFile(prefix + std::to_string(i), "");
  }

  std::vector<bool> created(kFiles, false);
  int created_count = 0;
  bool lost = false;
  auto items = TakeUntil(*n, [&](const NotifierItem& item) {
    if (item.kind == Kind::kError) {
      EXPECT_THAT(item.error->message(), HasSubstr("lost"));
      lost = true;
      return true;
    }
    if (item.kind == Kind::kEvent && (item.event.ops & kOpCreate) != 0 &&
        item.event.path.rfind(prefix, 0) == 0) {
      size_t i = std::stoul(item.event.path.substr(prefix.size()));
      if (i < created.size() && !created[i]) {
        created[i] = true;
        ++created_count;
      }
    }
    return created_count == kFiles;
  });
  EXPECT_TRUE(lost || created_count == kFiles)
      << created_count << " of " << kFiles
      << " creations arrived and no error; last item: "
      << Describe(items.back());

  WriteFile(Join(folder, "after"), "x");
  bool all_seen = false;
  items = WaitFor(*n, {{Join(folder, "after"), kOpCreate}}, all_seen);
  EXPECT_TRUE(all_seen) << "got:" << Describe(items);
}

TEST(NotifierTest, DeletedFolderLeavesTheOthersWatched) {
  testing::TempDir dir;
  const std::string gone = Join(dir.path(), "gone");
  const std::string kept = Join(dir.path(), "kept");
  fs::create_directory(FsPath(gone));
  fs::create_directory(FsPath(kept));
  std::unique_ptr<Notifier> n = MakeNotifier();
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(n->Add(gone).has_value());
  ASSERT_TRUE(n->Add(kept).has_value());

  WriteFile(Join(gone, "Fraymark.lua"), "x");
  fs::remove_all(FsPath(gone));
  WriteFile(Join(kept, "Fraymark.lua"), "x");
  bool all_seen = false;
  auto items = WaitFor(*n, {{Join(kept, "Fraymark.lua"), kOpCreate}}, all_seen);
  EXPECT_TRUE(all_seen) << "got:" << Describe(items);

  // Later changes in the remaining folder still arrive (a new name, so
  // that no leftover of the first change can stand in for them).
  WriteFile(Join(kept, "later"), "x");
  items = WaitFor(*n, {{Join(kept, "later"), kOpCreate}}, all_seen);
  EXPECT_TRUE(all_seen) << "got:" << Describe(items);
}

}  // namespace
}  // namespace fraymark
