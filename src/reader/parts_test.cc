#include "reader/parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "testing/testutil.h"

namespace fraymark::plain {
namespace {

using testing::TempDir;

// A sink whose parts are sinks like it; it takes nothing.
class NullSink : public MatchSink {
 public:
  bool Wants(std::string_view) override { return false; }
  void Take(Match) override {}
  void Forget() override {}
  bool Forks() const override { return true; }
  std::unique_ptr<MatchSink> Fork() override {
    return std::make_unique<NullSink>();
  }
};

// Reads elements of the form "{ N }," as the table rules would read a
// stretch: up to the first that starts at or past `to`, or the list's end.
PartResult ReadSimpleStretch(Lexer* lex, MatchSink*, uint64_t to, uint64_t,
                             const std::atomic<bool>& cancel) {
  PartResult part;
  for (;;) {
    const uint64_t at = lex->TokenOffset();
    if (lex->tok() != Tok::kLBrace || (part.items > 0 && at >= to)) {
      part.stop = at;
      return part;
    }
    if (cancel.load()) Decline();
    for (int i = 0; i < 4; ++i) lex->Next();  // { N } ,
    ++part.items;
    part.last_present = part.items;
    ++part.count;
  }
}

// A list laid out as the game writes it, one line after another; the
// "{ N }" of a line are elements unless it is marked as text (a line
// inside a long string).
struct Line {
  std::string text;
  bool elements = true;
};
struct ListFile {
  std::string text;
  std::vector<uint64_t> starts;  // where each element's brace is
  uint64_t end = 0;              // where the list's closing brace is
};
ListFile MakeList(const std::vector<Line>& lines) {
  ListFile f;
  f.text = "x = {\n";
  for (const Line& line : lines) {
    for (size_t b = line.text.find('{');
         line.elements && b != std::string::npos;
         b = line.text.find('{', b + 1)) {
      f.starts.push_back(f.text.size() + b);
    }
    f.text += line.text + "\n";
  }
  f.end = f.text.size();
  f.text += "}\n";
  return f;
}

class PartsTest : public ::testing::Test {
 protected:
  // Starts the parts of the list of `f` as the reading thread would, at its
  // first element.
  std::unique_ptr<Parts> Start(const ListFile& f, unsigned threads,
                               size_t piece, ReadStretch read) {
    path_ = dir_.Write("f.lua", f.text);
    auto file = sys::InputFile::Open(path_);
    EXPECT_TRUE(file.has_value());
    file_ = std::make_unique<sys::InputFile>(std::move(*file));
    limits_.reading.split_bytes = 0;
    limits_.reading.part_bytes = 1;
    limits_.reading.threads = threads;
    limits_.reading.piece_bytes = piece;
    const ReadingPlan plan = PlanReading(limits_, file_->size(), true, true);
    // The reading thread's own pieces hold the first element's line: a
    // list whose first line is not in its buffer is read on one thread.
    lex_ = std::make_unique<Lexer>(file_.get(),
                                   Clock::now() + std::chrono::minutes(1),
                                   plan.read_ahead, 4096);
    lex_->Start();
    for (int i = 0; i < 3; ++i) lex_->Next();  // x = {
    EXPECT_EQ(lex_->TokenOffset(), f.starts.front());
    return Parts::Start(lex_.get(), &sink_, limits_, plan, 1 << 20,
                        std::move(read));
  }

  // The reading thread's walk over the elements: asks at each element's
  // start whether a part begins there, and jumps to where a joined part
  // stopped. Gives the elements that parts read.
  int Walk(Parts* parts, const ListFile& f, int* joined) {
    int from_parts = 0;
    for (size_t i = 0; i < f.starts.size();) {
      auto part = parts->JoinAt(f.starts[i]);
      if (!part) {
        ++i;
        continue;
      }
      ++*joined;
      from_parts += static_cast<int>(part->result.items);
      i += static_cast<size_t>(part->result.items);
      EXPECT_EQ(i < f.starts.size() ? f.starts[i] : f.end, part->result.stop);
    }
    return from_parts;
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<sys::InputFile> file_;
  ReaderLimits limits_;
  std::unique_ptr<Lexer> lex_;
  NullSink sink_;
};

std::vector<Line> Elements(int n) {
  std::vector<Line> lines;
  for (int i = 0; i < n; ++i) {
    lines.push_back({"\t\t{ " + std::to_string(i) + " },"});
  }
  return lines;
}

TEST_F(PartsTest, PartsStartAtLinesOpeningAsTheFirstAndJoinInOrder) {
  // Pieces of every size from a few bytes, so that the opening of a line
  // lies across the edge of two pieces of the search, and across `from`.
  const ListFile f = MakeList(Elements(60));
  for (size_t piece :
       {size_t{0}, size_t{5}, size_t{7}, size_t{8}, size_t{13}}) {
    for (unsigned threads : {2u, 3u, 7u}) {
      SCOPED_TRACE(std::to_string(piece) + " " + std::to_string(threads));
      auto parts = Start(f, threads, piece, ReadSimpleStretch);
      ASSERT_NE(parts, nullptr);
      int joined = 0;
      const int from_parts = Walk(parts.get(), f, &joined);
      EXPECT_EQ(joined, static_cast<int>(threads) - 1);
      EXPECT_GT(from_parts, 0);
    }
  }
}

TEST_F(PartsTest, APartTheReadingPassesIsDropped) {
  // A long string that holds lines laid out like the elements, where a
  // part begins: the reading thread's next element comes after them, so
  // that part is dropped and its stretch read by the reading thread.
  std::vector<Line> lines = Elements(10);
  lines.push_back({"\t\t[[", false});
  for (int i = 0; i < 30; ++i) lines.push_back({"\t\t{ 99 },", false});
  lines.push_back({"\t\t]],", false});
  for (const Line& l : Elements(10)) lines.push_back(l);
  const ListFile f = MakeList(lines);
  auto parts = Start(f, 2, 0, ReadSimpleStretch);
  ASSERT_NE(parts, nullptr);
  int joined = 0;
  // The long string's lines are not elements: the walk skips them.
  EXPECT_EQ(Walk(parts.get(), f, &joined), 0);
  EXPECT_EQ(joined, 0);
}

TEST_F(PartsTest, APartAheadWaitsUntilTheReadingComesToIt) {
  // Two elements on each line: a part begins at a line's first one, and
  // the reading thread asks at the second ones too.
  std::vector<Line> lines;
  for (int i = 0; i < 40; ++i) {
    lines.push_back({"\t\t{ " + std::to_string(i) + " }, { 1 },"});
  }
  const ListFile f = MakeList(lines);
  auto parts = Start(f, 4, 0, ReadSimpleStretch);
  ASSERT_NE(parts, nullptr);
  int joined = 0;
  Walk(parts.get(), f, &joined);
  EXPECT_EQ(joined, 3);
}

TEST_F(PartsTest, APartThatDeclinesIsDropped) {
  const ListFile f = MakeList(Elements(60));
  auto parts = Start(f, 3, 0,
                     [](Lexer*, MatchSink*, uint64_t, uint64_t,
                        const std::atomic<bool>&) -> PartResult { Decline(); });
  ASSERT_NE(parts, nullptr);
  int joined = 0;
  EXPECT_EQ(Walk(parts.get(), f, &joined), 0);
  EXPECT_EQ(joined, 0);
}

TEST_F(PartsTest, EndingThePartsCancelsTheirThreads) {
  // Parts that would read until told to stop: ending the parts stops and
  // joins them.
  const ListFile f = MakeList(Elements(60));
  std::atomic<int> stopped{0};
  auto parts = Start(f, 4, 0,
                     [&stopped](Lexer*, MatchSink*, uint64_t, uint64_t,
                                const std::atomic<bool>& cancel) -> PartResult {
                       while (!cancel.load()) std::this_thread::yield();
                       ++stopped;
                       Decline();
                     });
  ASSERT_NE(parts, nullptr);
  parts.reset();
  EXPECT_EQ(stopped.load(), 3);
}

TEST(AddPartTest, TheFirstItemMustRisePastTheLastKey) {
  struct Case {
    ListState list;
    PartResult part;
    bool adds;
    ListState after;
  } cases[] = {
      // Items 1 to 5, then a part of 3: items 6 to 8.
      {{5, 5, 5, 5}, {0, 3, 3, 0, 3}, true, {8, 8, 8, 8}},
      // A nil last: the length stays at the part's last value.
      {{5, 5, 5, 5}, {0, 3, 1, 0, 1}, true, {8, 8, 8, 6}},
      // An explicit key past the next item: "[7] = x" then a part whose
      // first item is [6], which does not rise.
      {{5, 6, 7, 7}, {0, 3, 3, 0, 3}, false, {}},
      // An explicit key just below: [6] after 4 items, the part's first is
      // [5]: declined too.
      {{4, 5, 6, 6}, {0, 2, 2, 0, 2}, false, {}},
      // A part with no items changes nothing.
      {{5, 6, 7, 7}, {0, 0, 0, 0, 0}, true, {5, 6, 7, 7}},
  };
  for (const Case& c : cases) {
    ListState list = c.list;
    EXPECT_EQ(AddPart(c.part, &list), c.adds);
    if (c.adds) {
      EXPECT_EQ(list.items, c.after.items);
      EXPECT_EQ(list.fields, c.after.fields);
      EXPECT_EQ(list.last_index, c.after.last_index);
      EXPECT_EQ(list.length, c.after.length);
    }
  }
  ListState full{1, kMaxFields, 1, 1};
  EXPECT_FALSE(AddPart({0, 1, 1, 0, 1}, &full));
}

}  // namespace
}  // namespace fraymark::plain
