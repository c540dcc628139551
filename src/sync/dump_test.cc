#include "sync/dump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys.h"
#include "reader/plaindata.h"
#include "reader/reader.h"
#include "testing/dumpdoc.h"
#include "testing/partcounter.h"
#include "testing/testutil.h"

namespace fraymark {
namespace {

using testing::EncodeDump;
using testing::PartCounter;
using testing::TempDir;
using testing::WrittenDump;

MapPtr MakeMap(std::initializer_list<ValueMap::value_type> kv) {
  return std::make_shared<const ValueMap>(kv);
}

TEST(EncodeDumpTest, LayoutEmptyAndFailure) {
  auto a = WrittenDump({});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, "[]\n");

  ValueList inner{Value::Map(ValueMap()), Value::Int(1)};
  auto doc = WrittenDump(
      {MakeMap({{"matchId", Value::String("m")}, {"l", Value::List(inner)}}),
       MakeMap({{"matchId", Value::String("n")}})});
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc,
            "[\n"
            "  {\n"
            "    \"l\": [\n"
            "      {},\n"
            "      1\n"
            "    ],\n"
            "    \"matchId\": \"m\"\n"
            "  },\n"
            "  {\n"
            "    \"matchId\": \"n\"\n"
            "  }\n"
            "]\n");

  auto bad = WrittenDump({MakeMap(
      {{"v", Value::Float(std::numeric_limits<double>::infinity())}})});
  EXPECT_FALSE(bad.has_value());
}

// The document fills blocks of 4 MiB: elements that end exactly at a
// block's end, that straddle one, and that are larger than a block come
// out as the writer writes them one by one.
TEST(DumpDocumentTest, ElementsAcrossBlocks) {
  std::vector<MapPtr> maps;
  size_t total = 0;
  for (int i = 0; total < (size_t{13} << 20); ++i) {
    // Lengths that move the elements' ends across the blocks' edges, and
    // now and then one of 5 MiB.
    const size_t length =
        i % 97 == 50 ? (size_t{5} << 20) : 1000 + (i * 7919) % 60000;
    std::string id = "m";
    id += std::to_string(i);
    maps.push_back(MakeMap({{"matchId", Value::String(id)},
                            {"pad", Value::String(std::string(length, 'x'))}}));
    total += length;
  }
  auto want = EncodeDump(maps);
  auto got = WrittenDump(maps);
  ASSERT_TRUE(want.has_value() && got.has_value());
  EXPECT_EQ(got->size(), want->size());
  EXPECT_TRUE(*got == *want);
}

// Forgetting goes back to where the file began: its elements, and a
// failure among them, are gone; an earlier file's failure stays.
TEST(DumpDocumentTest, ForgetGoesBackToTheFilesStart) {
  const MapPtr a = MakeMap({{"matchId", Value::String("a")}});
  const MapPtr b = MakeMap({{"matchId", Value::String("b")}});
  const MapPtr nan =
      MakeMap({{"v", Value::Float(std::numeric_limits<double>::quiet_NaN())}});
  auto written = testing::DocumentText;
  DumpDocument doc;
  doc.BeginFile();
  doc.Add(*a);
  doc.BeginFile();
  doc.Add(*b);
  doc.Add(*nan);
  EXPECT_FALSE(written(doc).has_value());
  doc.Forget();
  EXPECT_EQ(written(doc).value_or(""), *EncodeDump({a}));
  doc.Add(*nan);
  doc.BeginFile();
  doc.Add(*b);
  doc.Forget();
  EXPECT_FALSE(written(doc).has_value());
}

// Parts made by Fork join in the order they are joined, after what the
// document held, whichever of them comes first and however their elements
// cross the blocks' edges; an empty part adds nothing, a failed one fails
// the document, and Forget goes back past joined parts too.
TEST(DumpDocumentTest, PartsJoinInOrder) {
  auto map = [](const std::string& id, size_t pad) {
    return MakeMap({{"matchId", Value::String(id)},
                    {"pad", Value::String(std::string(pad, 'p'))}});
  };
  const MapPtr a = map("a", 10), b = map("b", 3 << 20), c = map("c", 5 << 20),
               d = map("d", 0), e = map("e", 100);
  const MapPtr inf =
      MakeMap({{"v", Value::Float(std::numeric_limits<double>::infinity())}});
  auto written = testing::DocumentText;
  auto part_of = [](DumpDocument* doc, std::vector<MapPtr> maps) {
    std::unique_ptr<MatchSink> part = doc->Fork();
    for (const MapPtr& m : maps)
      static_cast<DumpDocument*>(part.get())->Add(*m);
    return part;
  };

  DumpDocument doc;
  doc.BeginFile();
  std::unique_ptr<MatchSink> first = part_of(&doc, {b, c});
  std::unique_ptr<MatchSink> empty = part_of(&doc, {});
  std::unique_ptr<MatchSink> last = part_of(&doc, {d});
  doc.Join(std::move(first));  // nothing before it: it opens the array
  doc.Join(std::move(empty));
  doc.Add(*e);
  doc.Join(std::move(last));
  doc.Add(*a);
  EXPECT_EQ(written(doc).value_or("failed"), *EncodeDump({b, c, e, d, a}));

  doc.BeginFile();
  doc.Join(part_of(&doc, {d, inf, e}));
  EXPECT_FALSE(written(doc).has_value());
  doc.Forget();
  EXPECT_EQ(written(doc).value_or("failed"), *EncodeDump({b, c, e, d, a}));

  DumpDocument other;
  other.BeginFile();
  other.Add(*a);
  other.Join(part_of(&other, {b}));
  other.Add(*d);
  other.Forget();
  EXPECT_EQ(written(other).value_or("failed"), "[]\n");
  other.Join(part_of(&other, {e}));
  other.Add(*a);
  EXPECT_EQ(written(other).value_or("failed"), *EncodeDump({e, a}));
}

// A file as the game writes it, of `n` matches; `element(i)` may give the
// text of element i (from 1) instead.
std::string GameFile(int n, const std::function<std::string(int)>& element) {
  std::string lua =
      "FraymarkDB = {\n\t[\"version\"] = \"1.4.2\",\n\t"
      "[\"matches\"] = {\n";
  for (int i = 1; i <= n; ++i) {
    std::string text = element ? element(i) : "";
    if (text.empty()) {
      const std::string id = std::to_string(i);
      text = "\t\t{\n\t\t\t[\"matchId\"] = \"M-" + id +
             "\",\n\t\t\t[\"duration\"] = " + id +
             ".25,\n\t\t\t[\"players\"] = {\n\t\t\t\t{\n\t\t\t\t\t"
             "[\"name\"] = \"P" +
             id +
             "\",\n\t\t\t\t}, -- [1]\n\t\t\t},\n"
             "\t\t}, -- [" +
             id + "]\n";
    }
    lua += text;
  }
  return lua + "\t},\n}\n";
}

// The dump's reading of one file in parts on several threads, against the
// same reading on one thread and against the interpreter's: the same count
// and document, or the same error.
class DumpInPartsTest : public ::testing::Test {
 protected:
  struct Reading {
    std::string outcome;  // the count and the document, or the error
    bool direct = false;  // read without the interpreter
    int joined = 0;       // parts that took matches
  };

  Reading Read(const std::string& path, unsigned threads) {
    ReaderLimits limits;
    limits.reading.split_bytes = 0;
    limits.reading.part_bytes = 1;
    limits.reading.threads = threads;
    Reading r;
    auto doc = std::make_unique<DumpDocument>();
    DumpDocument* text = doc.get();
    PartCounter sink(std::move(doc), &r.joined);
    text->BeginFile();
    auto file = sys::InputFile::Open(path);
    EXPECT_TRUE(file.has_value());
    std::optional<Result<size_t>> direct =
        ReadPlainMatches(path, &*file, limits, &sink);
    r.direct = direct.has_value();
    if (!direct) {
      // As ReadMatches goes on: the interpreter reads the file.
      text->Forget();
      direct = ReadMatches(path, &sink, limits, ReaderChoice::kLua);
    }
    if (!*direct) {
      r.outcome = "error: " + direct->error().message();
    } else {
      auto doc_text = testing::DocumentText(*text);
      r.outcome =
          std::to_string(**direct) + " " +
          (doc_text ? *doc_text : "error: " + doc_text.error().message());
    }
    return r;
  }

  TempDir dir_;
};

TEST_F(DumpInPartsTest, PartsGiveWhatOneThreadGives) {
  const std::string opening_in_text =
      "\t\t{\n\t\t\t[\"matchId\"] = \"L\",\n\t\t\t[\"note\"] = [[\n\t\t{\n"
      "\t\t\t[\"matchId\"] = \"fake\",\n\t\t},\n\t\t{\n]],\n\t\t},\n";
  // A file read directly has some of its matches taken from parts.
  struct Case {
    const char* name;
    std::string lua;
    bool direct;  // read without the interpreter
  } cases[] = {
      {"the game's layout", GameFile(300, nullptr), true},
      {"lines that open a table inside long strings",
       GameFile(300, [&](int i) { return i % 7 == 3 ? opening_in_text : ""; }),
       true},
      {"tables inside matches laid out as the matches are",
       GameFile(
           300,
           [](int i) -> std::string {
             if (i % 5 != 2) return "";
             return "\t\t{\n\t\t\t[\"matchId\"] = \"N\",\n\t\t\t[\"extra\"] = "
                    "{\n\t\t{\n\t\t\t[\"matchId\"] = \"inner\",\n\t\t},\n"
                    "\t\t},\n\t\t},\n";
           }),
       true},
      {"two matches on a line",
       GameFile(300,
                [](int i) -> std::string {
                  const std::string id = std::to_string(i);
                  return "\t\t{ [\"matchId\"] = \"A" + id +
                         "\" }, { [\"matchId\"] = \"B" + id + "\" },\n";
                }),
       true},
      {"keyed elements after the positional ones",
       GameFile(300,
                [](int i) {
                  if (i <= 280) return std::string();
                  return "\t\t[" + std::to_string(i) +
                         "] = {\n\t\t\t[\"matchId\"] = \"K\",\n\t\t},\n";
                }),
       true},
      {"holes, scalars and tables that are no match",
       GameFile(300,
                [](int i) -> std::string {
                  if (i % 11 == 0) return "\t\tnil,\n";
                  if (i % 13 == 0) return "\t\t42,\n";
                  if (i % 17 == 0) return "\t\t{\n\t\t\t[\"x\"] = 1,\n\t\t},\n";
                  return "";
                }),
       true},
      {"a keyed element that a later positional one overwrites",
       GameFile(
           300,
           [](int i) -> std::string {
             if (i != 5) return "";
             return "\t\t[250] = {\n\t\t\t[\"matchId\"] = \"K\",\n\t\t},\n";
           }),
       false},
      {"a syntax error near the end",
       GameFile(300,
                [](int i) -> std::string {
                  if (i != 290) return "";
                  return "\t\t{\n\t\t\t[\"matchId\"] = \"E\" + 1,\n\t\t},\n";
                }),
       false},
      {"a number too large for JSON near the end",
       GameFile(300,
                [](int i) -> std::string {
                  if (i != 280) return "";
                  return "\t\t{\n\t\t\t[\"matchId\"] = \"I\",\n\t\t\t"
                         "[\"v\"] = 1e999,\n\t\t},\n";
                }),
       true},
      {"matches assigned again after the table",
       GameFile(300, nullptr) + "FraymarkDB[\"matches\"] = {}\n", false},
      {"FraymarkDB assigned again after the table",
       GameFile(300, nullptr) +
           "FraymarkDB = { matches = { { matchId = 'z' } } }\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Write("Fraymark.lua", c.lua);
    const Reading parts = Read(path, 8);
    const Reading alone = Read(path, 1);
    EXPECT_EQ(alone.joined, 0);
    EXPECT_EQ(parts.direct, c.direct);
    EXPECT_EQ(alone.direct, c.direct);
    if (c.direct) {
      EXPECT_GT(parts.joined, 0);
    }
    EXPECT_TRUE(parts.outcome == alone.outcome)
        << parts.outcome.substr(0, 300) << "\n"
        << alone.outcome.substr(0, 300);
    // The interpreter's own reading, whole.
    DumpDocument lua;
    auto count = ReadMatches(path, &lua, ReaderLimits(), ReaderChoice::kLua);
    std::string want;
    if (!count) {
      want = "error: " + count.error().message();
    } else {
      auto doc_text = testing::DocumentText(lua);
      want = std::to_string(*count) + " " +
             (doc_text ? *doc_text : "error: " + doc_text.error().message());
    }
    EXPECT_TRUE(parts.outcome == want) << parts.outcome.substr(0, 300) << "\n"
                                       << want.substr(0, 300);
  }
}

// The game saves while the parts are read: the read fails, to be read again
// at the next change, and nothing taken meanwhile is kept, whichever thread
// took the match during which the file was written.
TEST_F(DumpInPartsTest, FileWrittenWhileReadInPartsIsNotUsed) {
  // Takes matches into `taken`, its parts' too once joined; the first match
  // any of them takes appends to the file.
  class SavingSink : public MatchSink {
   public:
    SavingSink(std::string path, std::atomic<bool>* saved)
        : path_(std::move(path)), saved_(saved) {}
    bool Wants(std::string_view) override { return true; }
    bool WantsAll() const override { return true; }
    void Take(Match m) override {
      if (!saved_->exchange(true)) {
        std::ofstream(std::filesystem::path(path_),
                      std::ios::binary | std::ios::app)
            << "x = 1\n";
      }
      taken.push_back(m.id);
    }
    void Forget() override { taken.clear(); }
    bool Forks() const override { return true; }
    std::unique_ptr<MatchSink> Fork() override {
      return std::make_unique<SavingSink>(path_, saved_);
    }
    void Join(std::unique_ptr<MatchSink> part) override {
      auto& from = dynamic_cast<SavingSink&>(*part).taken;
      taken.insert(taken.end(), from.begin(), from.end());
    }
    std::vector<std::string> taken;

   private:
    std::string path_;
    std::atomic<bool>* saved_;
  };
  const std::string path = dir_.Write("Fraymark.lua", GameFile(300, nullptr));
  std::atomic<bool> saved{false};
  SavingSink sink(path, &saved);
  ReaderLimits limits;
  limits.reading.split_bytes = 0;
  limits.reading.part_bytes = 1;
  limits.reading.threads = 8;
  auto count = ReadMatches(path, &sink, limits);
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().message(),
            "executing " + path + ": the file changed while it was read");
  EXPECT_TRUE(saved);
  EXPECT_TRUE(sink.taken.empty());
}

}  // namespace
}  // namespace fraymark
