#include "reader/plaindata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sys.h"
#include "reader/reader.h"
#include "testing/testutil.h"

namespace fraymark {
namespace {

using testing::Repr;
using testing::TempDir;

class PlainDataTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& source) {
    return dir_.Write("Fraymark" + std::to_string(files_++) + ".lua", source);
  }

  // The direct reader's outcome for `source`: nullopt when it declines,
  // else the Repr of the map or the error text.
  std::optional<std::string> Direct(const std::string& source,
                                    const ReaderLimits& limits = {}) {
    path_ = Write(source);
    auto file = sys::InputFile::Open(path_);
    EXPECT_TRUE(file.has_value());
    if (!file) return std::nullopt;
    auto read = ReadPlainData(path_, &*file, limits);
    if (!read) return std::nullopt;
    return *read ? Repr(Value::Map(***read)) : read->error().message();
  }

  // The interpreter's outcome for the file Direct wrote last.
  std::string Interpreter() {
    auto db = ParseSavedVariablesWithLua(path_, ReaderLimits());
    return db ? Repr(Value::Map(**db)) : db.error().message();
  }

  TempDir dir_;
  int files_ = 0;
  std::string path_;
};

TEST_F(PlainDataTest, ReadsWhatTheInterpreterReads) {
  struct Case {
    const char* source;
    const char* want;  // %s is the path
  } cases[] = {
      // The layout the game writes.
      {"\nFraymarkDB = {\n\t[\"matches\"] = {\n\t\t{\n\t\t\t[\"matchId\"] = "
       "\"a\",\n\t\t\t[\"n\"] = -1.5,\n\t\t}, -- [1]\n\t},\n\t[\"settings\"] = "
       "{\n\t\t[\"on\"] = true,\n\t},\n}\nOther = nil\n",
       "{matches:[{matchId:\"a\",n:f:-1.5}]}"},
      // Values, escapes and long brackets.
      {"FraymarkDB = { matches = { 'a\\tb\\65\\0661\\\\\\\"\\'\\z', "
       "\"line\\\nbreak\\\r\\nx\", [==[\n]] ]=] x]==], [[\r\n\r\nz]], 0x1F, "
       ".5, 5., 1e2, -0, 1e400, 2^0 == nil and 1 or 1 } }",
       ""},  // the last item is an expression: declined below
      {"FraymarkDB = { matches = { 'a\\tb\\65\\0661\\\\\\\"\\'\\z', "
       "\"line\\\nbreak\\\r\\nx\", [==[\n]] ]=] x]==], [[\r\n\r\nz]], 0x1F, "
       ".5, 5., 1e2, -0, 1e400, 999999999999999, 1e15 } }",
       "{matches:[\"a\\x09bAB1\\x5c\\x22'z\",\"line\\x0abreak\\x0a\\x0ax\",\"]]"
       " ]=] "
       "x\",\"\\x0az\",31,f:0.5,5,100,0,f:inf,999999999999999,f:"
       "1000000000000000]}"},
      // Positional items are stored a batch of 50 at a time, after the
      // keyed fields written before the batch is complete.
      {"FraymarkDB = { matches = { { [1] = 'a', 'b' }, { 'b', [1] = 'a' }, { "
       "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,"
       "26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,"
       "48,49,50, [1] = 'x', [51] = 'y', 51 } } }",
       "{matches:[[\"b\"],[\"b\"],[\"x\",2,3,4,5,6,7,8,9,10,11,12,13,14,15,"
       "16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,"
       "39,40,41,42,43,44,45,46,47,48,49,50,51]]}"},
      // Holes, nils, repeated keys, dropped keys, the last assignment.
      {"FraymarkDB = { matches = { { nil, nil, 3 }, { 1, 2, nil }, { [3] = "
       "'c' }, { [1] = nil, x = 1 }, { x = 1, x = nil, y = 2, y = 3 }, { [0] "
       "= 0, [1.5] = 1, [-1] = 2, [true] = 3, [{}] = 4, [67108864] = 5, ['1'] "
       "= 6 }, { 1, s = 's' } } }; FraymarkDB.x = nil",
       ""},  // a field assignment: declined below
      {"FraymarkDB = { matches = { { nil, nil, 3 }, { 1, 2, nil }, { [3] = "
       "'c' }, { [1] = nil, x = 1 }, { x = 1, x = nil, y = 2, y = 3 }, { [0] "
       "= 0, [1.5] = 1, [-1] = 2, [true] = 3, [{}] = 4, [67108864] = 5, ['1'] "
       "= 6 }, { 1, s = 's' }, {}, } };",
       "{matches:[[null,null,3],[1,2],[null,null,\"c\"],{x:1},{y:3},{1:6},[1]"
       ",{}]}"},
      // Errors of the result.
      {"FraymarkDB = { 'a' }", "%s: FraymarkDB is not a table"},
      {"FraymarkDB = { [2] = 1, matches = {} }",
       "%s: FraymarkDB is not a table"},
      {"FraymarkDB = {} FraymarkDB = 5", "%s: FraymarkDB global not found"},
      {"Other = { matches = { 1 } }", "%s: FraymarkDB global not found"},
      {"-- nothing", "%s: FraymarkDB global not found"},
      {"#!/bin/lua\nFraymarkDB = { matches = { --[==[ ]] ]==] 1 } }",
       "{matches:[1]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::optional<std::string> got = Direct(c.source);
    std::string want = c.want;
    for (size_t at; (at = want.find("%s")) != std::string::npos;) {
      want.replace(at, 2, path_);
    }
    if (want.empty()) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << "declined";
    EXPECT_EQ(*got, want);
    EXPECT_EQ(Interpreter(), want);
  }
}

TEST_F(PlainDataTest, DeclinesWhatIsNotPlainData) {
  // Each of these is left to the interpreter, which runs it or names the
  // error in its own words.
  const char* sources[] = {
      "FraymarkDB = { matches = { x } }",
      "FraymarkDB = { matches = { f() } }",
      "FraymarkDB = { matches = { 1 + 1 } }",
      "FraymarkDB = { matches = { - -1 } }",
      "FraymarkDB = { matches = { -'1' } }",
      "FraymarkDB = { matches = { 'a' .. 'b' } }",
      "FraymarkDB = { matches = { 1 } }, 2",
      "a, FraymarkDB = 1, {}",
      "local FraymarkDB = {}",
      "FraymarkDB = {};;",
      ";FraymarkDB = {}",
      "FraymarkDB.matches = {}",
      "FraymarkDB = {} return",
      "FraymarkDB = { [nil] = 1 }",
      "FraymarkDB = { [nil] = nil }",
      "FraymarkDB = { matches = { 'a } }",
      "FraymarkDB = { matches = { 'a\nb' } }",
      "FraymarkDB = { matches = { '\\400' } }",
      "FraymarkDB = { matches = { [[a [[b]] } }",
      "FraymarkDB = { --[[ a [[ ]] }",
      "FraymarkDB = { matches = { [=x } }",
      "FraymarkDB = { matches = { 1e } }",
      "FraymarkDB = { matches = { 0x } }",
      "FraymarkDB = { matches = { 1..2 } }",
      "FraymarkDB = { matches = { 0x1p4 } }",
      "FraymarkDB = { matches = { 1 2 } }",
      "FraymarkDB = { end = 1 }",
      "FraymarkDB = { matches = {} ",
      "FraymarkDB = { matches = {} } \xef\xbb\xbf",
      "\xef\xbb\xbf"
      "FraymarkDB = {}",
      "\x1bLuaQ",
      "FraymarkDB = { matches = { 1 == 1 } }",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    EXPECT_EQ(Direct(source), std::nullopt);
  }
}

TEST_F(PlainDataTest, DeclinesNearTheInterpretersOwnLimits) {
  // Deep nesting ("chunk has too many syntax levels") and many pending
  // items in nested constructors ("function or expression too complex").
  auto nested = [](int levels, const std::string& items) {
    std::string s = "FraymarkDB = { matches = ";
    for (int i = 0; i < levels; ++i) s += "{ " + items;
    for (int i = 0; i < levels; ++i) s += " }";
    return s + " }";
  };
  EXPECT_NE(Direct(nested(20, "")), std::nullopt);
  EXPECT_EQ(Direct(nested(250, "")), std::nullopt);
  std::string items;
  for (int i = 0; i < 49; ++i) items += "1, ";
  EXPECT_NE(Direct(nested(2, items)), std::nullopt);
  EXPECT_EQ(Direct(nested(6, items)), std::nullopt);
  EXPECT_NE(Interpreter().find("function or expression too complex"),
            std::string::npos)
      << Interpreter();

  // Past the conversion budget the interpreter decides, with its error.
  ReaderLimits limits;
  limits.convert_base = 1000;
  limits.convert_per_byte = 0;
  EXPECT_EQ(Direct("FraymarkDB = { matches = { { [67108863] = 1 } } }", limits),
            std::nullopt);
  limits = ReaderLimits();
  limits.max_depth = 3;
  EXPECT_EQ(Direct("FraymarkDB = { matches = { { {} } } }", limits),
            std::nullopt);
  EXPECT_NE(Direct("FraymarkDB = { matches = { {} } }", limits), std::nullopt);
}

TEST_F(PlainDataTest, ReadsFilesPastTheInterpretersConstantLimit) {
  // 100,000 matches of distinct values are more constants than one Lua
  // chunk may hold; as plain data they are read all the same.
  std::string source = "FraymarkDB = {\n\t[\"matches\"] = {\n";
  for (int i = 0; i < 100000; ++i) {
    source += "\t\t{ [\"matchId\"] = \"m" + std::to_string(i) +
              "\", [\"at\"] = " + std::to_string(1718000000 + i) + ", " +
              "[\"d\"] = " + std::to_string(i) + ".5 },\n";
  }
  source += "\t},\n}\n";
  std::optional<std::string> got = Direct(source);
  ASSERT_TRUE(got.has_value()) << "declined";
  auto db = ParseSavedVariables(path_);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  std::vector<Match> matches = ExtractMatches(*db);
  ASSERT_EQ(matches.size(), 100000u);
  EXPECT_EQ(matches.back().id, "m99999");
  EXPECT_EQ(Repr(Value::Map(*matches.back().raw)),
            "{at:1718099999,d:f:99999.5,matchId:\"m99999\"}");
  EXPECT_NE(Interpreter().find("constant table overflow"), std::string::npos);

  // Not plain data: the interpreter's error stays.
  auto run = ParseSavedVariables(Write("local n = 1\n" + source));
  ASSERT_FALSE(run.has_value());
  EXPECT_NE(run.error().message().find("constant table overflow"),
            std::string::npos)
      << run.error().message();
}

TEST_F(PlainDataTest, TokensAcrossPieces) {
  // The file is read 256 KiB at a time: every kind of token, and a line
  // break pair, placed so that it straddles the edge at each offset.
  const size_t piece = 256 << 10;
  const std::string tokens[] = {
      "'abc\\n\\065def'",   "\"a\\\r\nb\"", "[==[x]=]y\n]]z]==]",
      "123456.75e-2",       "0x7fffffff",   "-- a comment\n 1",
      "--[[ a\n long ]] 1", "\r\n\r\n1",    "LongKeyName = 1",
      "[\"key\"] = 2",
  };
  for (const std::string& token : tokens) {
    std::string want;
    for (size_t offset = 0; offset <= token.size() + 1; ++offset) {
      SCOPED_TRACE(token + " at " + std::to_string(offset));
      std::string head = "FraymarkDB = { matches = { { ";
      // A comment fills the file up to `offset` bytes before the edge.
      const size_t fill = piece - head.size() - offset - 4;
      std::string source =
          head + "--" + std::string(fill, '-') + "\n " + token + " } } }";
      std::optional<std::string> got = Direct(source);
      ASSERT_TRUE(got.has_value()) << "declined";
      EXPECT_EQ(*got, Interpreter());
      if (want.empty()) want = *got;
      EXPECT_EQ(*got, want);
    }
  }
}

// Takes the matches whose IDs it is given (or every one), and records
// what it was asked to forget.
class RecordingSink : public MatchSink {
 public:
  explicit RecordingSink(std::vector<std::string> wanted, bool all = false)
      : wanted_(std::move(wanted)), all_(all) {}
  bool Wants(std::string_view id) override {
    return all_ ||
           std::find(wanted_.begin(), wanted_.end(), id) != wanted_.end();
  }
  bool WantsAll() const override { return all_; }
  void Take(Match m) override {
    taken.push_back(m.id + "=" + Repr(Value::Map(*m.raw)));
  }
  void Forget() override {
    taken.clear();
    ++forgotten;
  }

  std::vector<std::string> taken;
  int forgotten = 0;

 private:
  std::vector<std::string> wanted_;
  bool all_;
};

// Streaming gives matches in list order as it reads them: a file where a
// later part changes an earlier one goes to the interpreter, and whatever
// the sink took is forgotten; every other plain file is streamed, for a
// sink that wants some matches and for one that wants all.
TEST_F(PlainDataTest, StreamsMatchesOrHandsTheFileOver) {
  struct Case {
    const char* source;
    bool streamed;
    size_t count;
    std::vector<std::string> taken;  // of the sink that wants "a" and "b"
  } cases[] = {
      {"FraymarkDB = { matches = { { matchId = 'a', n = 1 }, "
       "{ matchId = 'x', big = { 1, 2, { 'deep' } } }, { matchId = 'b' } } }",
       true,
       3,
       {"a={matchId:\"a\",n:1}", "b={matchId:\"b\"}"}},
      // Elements that are not matches, holes and repeated IDs.
      {"FraymarkDB = { matches = { { matchId = 'a' }, { matchId = '' }, "
       "{ matchId = 1 }, { 1, matchId = 'b' }, 'a', nil, { matchId = 'x', "
       "matchId = 'b' }, { matchId = 'b', matchId = nil }, [9] = { "
       "matchId = 'a' } } }",
       true,
       3,
       {"a={matchId:\"a\"}", "b={matchId:\"b\"}", "a={matchId:\"a\"}"}},
      // A "matches" that is a map holds no match.
      {"FraymarkDB = { matches = { x = { matchId = 'a' } } }", true, 0, {}},
      {"FraymarkDB = { matches = 'a', matches = { { matchId = 'a' } } }",
       true,
       1,
       {"a={matchId:\"a\"}"}},
      // A later write would change what was given: the interpreter reads.
      {"FraymarkDB = { matches = { { matchId = 'a' } }, matches = { { "
       "matchId = 'b' } } }",
       false,
       1,
       {"b={matchId:\"b\"}"}},
      {"FraymarkDB = { matches = { { matchId = 'a' } } } FraymarkDB = { "
       "matches = { { matchId = 'b' } } }",
       false,
       1,
       {"b={matchId:\"b\"}"}},
      {"FraymarkDB = { matches = { [2] = { matchId = 'b' }, { matchId = 'a' "
       "} } }",
       false,
       2,
       {"a={matchId:\"a\"}", "b={matchId:\"b\"}"}},
      {"FraymarkDB = { matches = { { matchId = 'a' }, [1] = { matchId = 'b' "
       "} } }",
       false,
       1,
       {"a={matchId:\"a\"}"}},
      {"FraymarkDB = { matches = { { matchId = 'a' } } } x = 1 + 1",
       false,
       1,
       {"a={matchId:\"a\"}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    for (bool all : {false, true}) {
      path_ = Write(c.source);
      RecordingSink direct({"a", "b"}, all);
      {
        auto file = sys::InputFile::Open(path_);
        ASSERT_TRUE(file.has_value());
        auto read = ReadPlainMatches(path_, &*file, ReaderLimits(), &direct);
        EXPECT_EQ(read.has_value(), c.streamed);
        if (read) {
          ASSERT_TRUE(read->has_value()) << read->error().message();
          EXPECT_EQ(**read, c.count);
        } else {
          EXPECT_TRUE(direct.taken.empty());
        }
      }
      RecordingSink sink({"a", "b"}, all);
      auto count = ReadMatches(path_, &sink);
      ASSERT_TRUE(count.has_value()) << count.error().message();
      EXPECT_EQ(*count, c.count);
      if (all) {
        EXPECT_EQ(sink.taken.size(), c.count);
      } else {
        EXPECT_EQ(sink.taken, c.taken);
      }
    }
  }
}

// The game saves while the file is read: the matches already taken are
// forgotten and the file's read fails, to be read again at the next change,
// so that no match is given that neither version of the file holds.
TEST_F(PlainDataTest, FileWrittenWhileStreamedIsNotUsed) {
  std::string source = "FraymarkDB = { matches = {\n";
  for (int i = 0; i < 5000; ++i) {
    source += "{ matchId = 'm";
    source += std::to_string(i);
    source += "', pad = '" + std::string(100, 'p') + "' },\n";
  }
  source += "} }\n";
  ASSERT_GT(source.size(), size_t{512} << 10);  // more than one piece
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "every match wanted" : "one match wanted");
    const std::string path = Write(source);
    // Takes "m0", and meanwhile the game writes the file anew.
    class SavingSink : public RecordingSink {
     public:
      SavingSink(std::string path, bool all)
          : RecordingSink({"m0"}, all), path_(std::move(path)) {}
      void Take(Match m) override {
        if (taken.empty() && forgotten == 0) {
          std::ofstream(std::filesystem::path(path_),
                        std::ios::binary | std::ios::app)
              << "x = 1\n";
        }
        RecordingSink::Take(std::move(m));
      }

     private:
      std::string path_;
    } sink(path, all);
    auto count = ReadMatches(path, &sink);
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error().message(),
              "executing " + path + ": the file changed while it was read");
    EXPECT_TRUE(sink.taken.empty());
    EXPECT_GE(sink.forgotten, 1);
  }
}

// A file that fails after matches were taken leaves the sink with none.
TEST_F(PlainDataTest, FailedFileLeavesNothingTaken) {
  const char* sources[] = {
      "FraymarkDB = { matches = { { matchId = 'a' } }, [1] = 1 }",
      "FraymarkDB = { matches = { { matchId = 'a' } } } FraymarkDB = 5",
      "FraymarkDB = { matches = { { matchId = 'a' } } } error('late')",
      "FraymarkDB = { matches = { { matchId = 'a' } } ",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    for (bool all : {false, true}) {
      RecordingSink sink({"a"}, all);
      auto count = ReadMatches(Write(source), &sink);
      EXPECT_FALSE(count.has_value());
      EXPECT_TRUE(sink.taken.empty());
    }
  }
}

}  // namespace
}  // namespace fraymark
