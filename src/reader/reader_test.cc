#include "reader/reader.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/testutil.h"

namespace fraymark {
namespace {

using testing::Repr;
using testing::TempDir;

std::string Repr(const MapPtr& m) { return Repr(Value::Map(*m)); }

// A file whose FraymarkDB holds one match made of `fields`.
std::string InMatch(const std::string& fields) {
  return "FraymarkDB = { matches = { { " + fields + " } } }";
}

// The value of `key` in `m`, which must hold it.
const Value& At(const ValueMap& m, std::string_view key) {
  auto it = m.find(key);
  EXPECT_NE(it, m.end()) << key;
  static const Value kNull;
  return it == m.end() ? kNull : it->second;
}

// How Lua names a file chunk "@path" in its messages: a long path keeps
// only its last bytes after "...", 52 in run-time errors and 72 in syntax
// errors.
constexpr size_t kRunTimeIdSize = 52;
constexpr size_t kSyntaxIdSize = 72;
std::string LuaChunkId(const std::string& path, size_t keep) {
  return path.size() > keep ? "..." + path.substr(path.size() - keep) : path;
}

// Replaces %r and %p in `text` with the chunk id of `path` in run-time and
// syntax errors.
std::string WithChunkIds(std::string text, const std::string& path) {
  for (size_t at; (at = text.find('%')) != std::string::npos;) {
    size_t keep = text[at + 1] == 'r' ? kRunTimeIdSize : kSyntaxIdSize;
    text.replace(at, 2, LuaChunkId(path, keep));
  }
  return text;
}

class ParseSavedVariablesTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& source) {
    return dir_.Write("Fraymark" + std::to_string(files_++) + ".lua", source);
  }
  // Parses `source` and returns the error text, or "" on success.
  std::string ErrorOf(const std::string& source, std::string* path = nullptr,
                      const ReaderLimits& limits = ReaderLimits()) {
    std::string p = Write(source);
    if (path != nullptr) *path = p;
    auto db = ParseSavedVariables(p, limits);
    return db ? "" : db.error().message();
  }

  TempDir dir_;
  int files_ = 0;
};

TEST_F(ParseSavedVariablesTest, ConvertsValuesByTheTableAndNumberRules) {
  struct Case {
    const char* lua;   // the value of x in the first match
    const char* want;  // Repr of the converted value
  } cases[] = {
      // Scalars.
      {"true", "true"},
      {"false", "false"},
      {"'abc'", "\"abc\""},
      {"function() end", "null"},
      // Numbers: integer when whole and below 10^15 in magnitude.
      {"7", "7"},
      {"7.0", "7"},
      {"-42", "-42"},
      {"(function() local z = 0 return -z end)()", "0"},
      {"999999999999999", "999999999999999"},
      {"-999999999999999", "-999999999999999"},
      {"1e15", "f:1000000000000000"},
      {"-1e15", "f:-1000000000000000"},
      {"2^53", "f:9007199254740992"},
      {"999999999999999.5", "f:999999999999999.5"},
      {"1.5", "f:1.5"},
      {"-0.25", "f:-0.25"},
      {"1/0", "f:inf"},
      {"-1/0", "f:-inf"},
      {"0/0", "f:nan"},
      // Strings keep their bytes; escapes follow Lua 5.1.
      {"'\\0\\255\\n\\65\\066'", "\"\\x00\\xff\\x0aAB\""},
      {"'\xc3\xa9\xff'", "\"\\xc3\\xa9\\xff\""},
      {"[[long\nline]]", "\"long\\x0aline\""},
      // Tables: empty is a map; positional keys make a list up to the
      // largest one, holes become null, every other key is dropped.
      {"{}", "{}"},
      {"{ 'a', 'b' }", "[\"a\",\"b\"]"},
      {"{ [3] = 'c' }", "[null,null,\"c\"]"},
      {"{ [3.0] = 'c' }", "[null,null,\"c\"]"},
      {"{ nil, nil, 3 }", "[null,null,3]"},
      {"{ 1, 2, nil }", "[1,2]"},
      {"(function() local t = { 1, 2, 3 } t[3] = nil return t end)()", "[1,2]"},
      {"{ [1] = 'a', x = 1 }", "[\"a\"]"},
      {"{ 1, [2.5] = 'h', [-3] = 'n', [0] = 'z', s = 's', [true] = 1, "
       "[67108864] = 'big' }",
       "[1]"},
      {"{ [0] = 'z', x = 1 }", "{x:1}"},
      {"{ [1] = nil, x = 1 }", "{x:1}"},
      {"{ [67108864] = 1, x = 2 }", "{x:2}"},
      {"{ [1.5] = 1 }", "{}"},
      {"{ [-1] = 1 }", "{}"},
      {"{ [true] = 1, ['true'] = 2 }", "{true:2}"},
      {"{ [{}] = 1, [function() end] = 2, y = 3 }", "{y:3}"},
      {"{ f = function() end }", "{f:null}"},
      {"{ [2] = { a = { 1, { b = 'c' } } } }", "[null,{a:[1,{b:\"c\"}]}]"},
      // A table referenced twice (not cyclically) is converted each time.
      {"(function() local s = { 1 } return { a = s, b = s, c = { s } } end)()",
       "{a:[1],b:[1],c:[[1]]}"},
      // Cycles, deep nesting and huge sizes under dropped keys are not part
      // of the result, whichever key the table lists first.
      {"(function() local t = { 1 } t.self = t return t end)()", "[1]"},
      {"(function() local t = { [5] = 1 } for i = 1, 50 do t['k' .. i] = t "
       "end return t end)()",
       "[null,null,null,null,1]"},
      {"(function() local t = { [3] = 'c' } for i = 1, 50 do local d = {} "
       "for j = 1, 1200 do d = { d } end t['k' .. i] = d end return t end)()",
       "[null,null,\"c\"]"},
      {"(function() local t = { [2] = 2 } local big = {} for i = 1, 100000 "
       "do big[i] = i end for i = 1, 50 do t['k' .. i] = { big, big, big } "
       "end return t end)()",
       "[null,2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lua);
    std::string path = Write(InMatch(std::string("x = ") + c.lua));
    // Plain data is read directly, the rest by the interpreter: both agree.
    for (auto* read : {&ParseSavedVariables, &ParseSavedVariablesWithLua}) {
      auto db = read(path, ReaderLimits());
      ASSERT_TRUE(db.has_value()) << db.error().message();
      const Value& matches = At(**db, "matches");
      ASSERT_EQ(matches.kind(), Value::Kind::kList);
      EXPECT_EQ(Repr(At(matches.as_list()[0].as_map(), "x")), c.want);
    }
  }
}

TEST_F(ParseSavedVariablesTest, ReturnsOnlyTheMatchesList) {
  // Whatever else FraymarkDB holds is neither converted nor checked: a
  // cache keyed by sparse spell IDs (16 million nulls by the list rule),
  // a table that contains itself, nesting past every bound.
  const std::string matches =
      "\t[\"matches\"] = {\n"
      "\t\t{\n\t\t\t[\"matchId\"] = \"m1\",\n\t\t}, -- [1]\n"
      "\t},\n";
  struct Case {
    std::string source;
    const char* want;
  } cases[] = {
      {"FraymarkDB = {\n" + matches + "\t[\"version\"] = 3,\n}\n",
       "{matches:[{matchId:\"m1\"}]}"},
      {"FraymarkDB = {\n" + matches +
           "\tspells = { [461984] = true, [1] = { [16000000] = 1 } },\n}\n",
       "{matches:[{matchId:\"m1\"}]}"},
      {"local t = {} t.self = t\nFraymarkDB = {\n" + matches +
           "\tcache = t,\n}\n",
       "{matches:[{matchId:\"m1\"}]}"},
      {"local d = {} for i = 1, 5000 do d = { d } end\nFraymarkDB = {\n" +
           matches + "\tdeep = d,\n}\n",
       "{matches:[{matchId:\"m1\"}]}"},
      // "matches" that is no list is not used either.
      {"FraymarkDB = { matches = { a = { matchId = 'x' } } }", "{}"},
      {"FraymarkDB = { matches = {} }", "{}"},
      {"FraymarkDB = { matches = 'm' }", "{}"},
      {"local t = {} t.self = t FraymarkDB = { matches = t }", "{}"},
      // The last assignment counts.
      {"FraymarkDB = { matches = { 1 } } FraymarkDB = { matches = { 2 } }",
       "{matches:[2]}"},
      {"FraymarkDB = { matches = { 1 }, matches = { nil } }", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source.substr(0, 200));
    auto db = ParseSavedVariables(Write(c.source));
    ASSERT_TRUE(db.has_value()) << db.error().message();
    EXPECT_EQ(Repr(*db), c.want);
  }
}

TEST_F(ParseSavedVariablesTest, EmptyTableIsAnEmptyMap) {
  auto db = ParseSavedVariables(Write("FraymarkDB = {}"));
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_TRUE((*db)->empty());
}

TEST_F(ParseSavedVariablesTest, RunsWithoutAnyLibrary) {
  auto db = ParseSavedVariables(Write(InMatch(
      "none = _G == nil and print == nil and pairs == nil and "
      "next == nil and type == nil and pcall == nil and error == nil and "
      "setmetatable == nil and getmetatable == nil and rawset == nil and "
      "require == nil and loadstring == nil and dofile == nil and "
      "unpack == nil and tostring == nil and string == nil and "
      "table == nil and math == nil and os == nil and io == nil and "
      "coroutine == nil and debug == nil and package == nil")));
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Repr(*db), "{matches:[{none:true}]}");

  // Strings have no methods either.
  std::string path;
  std::string err = ErrorOf("FraymarkDB = { x = ('x'):rep(2) }", &path);
  EXPECT_EQ(err.rfind(WithChunkIds("executing " + path + ": %r:1:", path), 0),
            0u)
      << err;
}

TEST_F(ParseSavedVariablesTest, TopLevelThatIsNotAMapFails) {
  const char* not_found[] = {
      "",
      "Other = {}",
      "FraymarkDB = 5",
      "FraymarkDB = nil",
      "FraymarkDB = 'db'",
      "FraymarkDB = true",
      "FraymarkDB = function() end",
      "fraymarkDB = {}",
  };
  for (const char* source : not_found) {
    SCOPED_TRACE(source);
    std::string path;
    std::string err = ErrorOf(source, &path);
    EXPECT_EQ(err, path + ": FraymarkDB global not found");
  }
  const char* lists[] = {
      "FraymarkDB = { 'a', 'b' }",
      "FraymarkDB = { [1] = 'a', matches = {} }",
      "FraymarkDB = { [3] = 1 }",
      // Decided without converting: no huge list is made.
      "FraymarkDB = { [67108863] = 1 }",
      "FraymarkDB = { [2] = 1 } for i = 1, 50 do FraymarkDB['k' .. i] = "
      "FraymarkDB end",
  };
  for (const char* source : lists) {
    SCOPED_TRACE(source);
    std::string path;
    std::string err = ErrorOf(source, &path);
    EXPECT_EQ(err, path + ": FraymarkDB is not a table");
  }
}

TEST_F(ParseSavedVariablesTest, FailuresWhileLoadingOrRunning) {
  struct Case {
    const char* source;
    // What follows "executing <path>: "; %r and %p are the chunk ids of the
    // path in run-time and syntax errors.
    const char* cause;
  } cases[] = {
      {"print(1)", "%r:1: attempt to call global 'print' (a nil value)"},
      {"FraymarkDB = {\n x = 1,\n y = = 2 }",
       "%p:3: unexpected symbol near '='"},
      // A late error discards a FraymarkDB assigned before it.
      {"FraymarkDB = { x = 1 }\nerror('late')",
       "%r:2: attempt to call global 'error' (a nil value)"},
      {"FraymarkDB = { x = 1 }\nlocal t = nil\nt.x = 1",
       "%r:3: attempt to index local 't' (a nil value)"},
      // A first line starting with '#' is skipped; line numbers stay.
      {"#!/usr/bin/lua\nFraymarkDB = {}\nboom()",
       "%r:3: attempt to call global 'boom' (a nil value)"},
      // Precompiled chunks are refused.
      {"\x1bLuaQ", "attempt to load a binary chunk"},
      {"#x\n\x1bLuaQ", "attempt to load a binary chunk"},
      {"FraymarkDB = {}\n\x1b", "%p:2: unexpected symbol near 'char(27)'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::string path = Write(c.source);
    std::string cause = WithChunkIds(c.cause, path);
    auto db = ParseSavedVariables(path);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().message(), "executing " + path + ": " + cause);
    ASSERT_NE(db.error().cause(), nullptr);
    EXPECT_EQ(db.error().cause()->message(), cause);
  }
}

TEST_F(ParseSavedVariablesTest, FileCutShortInsideItsTableIsAnError) {
  // What a reader can meet while the game saves, or after it stopped in the
  // middle: any beginning of the file that ends inside FraymarkDB's table.
  const std::string whole =
      "FraymarkDB = {\n"
      "\t[\"matches\"] = {\n"
      "\t\t{\n"
      "\t\t\t[\"matchId\"] = \"m-1\",\n"
      "\t\t\t[\"schemaVersion\"] = 2,\n"
      "\t\t\t[\"ciphertext\"] = \"QUJD\",\n"
      "\t\t}, -- [1]\n"
      "\t},\n"
      "\t[\"n\"] = 1.5e3,\n"
      "}\n";
  ASSERT_EQ(ErrorOf(whole), "");
  for (size_t cut = whole.find('{') + 1; cut <= whole.rfind('}'); ++cut) {
    std::string path;
    std::string err = ErrorOf(whole.substr(0, cut), &path);
    EXPECT_EQ(err.rfind("executing " + path + ": ", 0), 0u)
        << "cut at " << cut << ": " << err;
  }
}

TEST_F(ParseSavedVariablesTest, ShebangLineAloneLeavesAnEmptyChunk) {
  std::string path;
  std::string err = ErrorOf("#!/usr/bin/lua", &path);
  EXPECT_EQ(err, path + ": FraymarkDB global not found");
  auto db =
      ParseSavedVariables(Write("# comment\nFraymarkDB = { matches = { 1 } }"));
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Repr(*db), "{matches:[1]}");
}

TEST_F(ParseSavedVariablesTest, SkippedLineAndBinaryCheckAcrossPieces) {
  // The file is read in pieces of 64 KiB: the '#' line may be longer than
  // one, and its line break may end one, so that the byte deciding whether
  // the chunk is binary comes only with the next.
  const size_t piece = 64 << 10;
  std::string long_line = "#" + std::string(3 * piece, 'x') + "\n";
  auto db = ParseSavedVariables(
      Write(long_line + "FraymarkDB = { matches = { 1 } }"));
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Repr(*db), "{matches:[1]}");

  std::string to_edge = "#" + std::string(piece - 2, 'x') + "\n";
  ASSERT_EQ(to_edge.size(), piece);
  std::string path;
  std::string err = ErrorOf(to_edge + "\x1bLuaQ", &path);
  EXPECT_EQ(err, "executing " + path + ": attempt to load a binary chunk");
  db = ParseSavedVariables(Write(to_edge + "FraymarkDB = { b = 2 }\nboom()"));
  ASSERT_FALSE(db.has_value());
  // Line numbers count the skipped line.
  EXPECT_NE(db.error().message().find(":3: attempt to call global 'boom'"),
            std::string::npos)
      << db.error().message();
}

TEST_F(ParseSavedVariablesTest, LongListReferencedTwiceConvertsEachTime) {
  // Long lists hand their elements back to the interpreter as they are
  // converted; a list met again must still convert in full.
  const std::string list =
      "local m = {} for i = 1, 100 do m[i] = { n = i, s = "
      "'abcdefghijklmnopqrstuvwxyz' .. i } end\n";
  std::string want_list = "[";
  for (int i = 1; i <= 100; ++i) {
    if (i > 1) want_list += ",";
    want_list += "{n:" + std::to_string(i) + ",s:\"abcdefghijklmnopqrstuvwxyz" +
                 std::to_string(i) + "\"}";
  }
  want_list += "]";
  struct Case {
    const char* db;
    std::string want;
  } cases[] = {
      {"FraymarkDB = { matches = { { a = m, b = m } } }",
       "{matches:[{a:" + want_list + ",b:" + want_list + "}]}"},
      {"FraymarkDB = { matches = { m, m } }",
       "{matches:[" + want_list + "," + want_list + "]}"},
      {"FraymarkDB = { matches = { { a = { m, { m } }, z = m } } }",
       "{matches:[{a:[" + want_list + ",[" + want_list + "]],z:" + want_list +
           "}]}"},
      // Lists of lists: each inner list is long too.
      {"local all = {} for i = 1, 70 do all[i] = m end FraymarkDB = { "
       "matches = all }",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db);
    auto db = ParseSavedVariables(Write(list + c.db));
    ASSERT_TRUE(db.has_value()) << db.error().message();
    if (c.want.empty()) {
      const ValueList& all = At(**db, "matches").as_list();
      ASSERT_EQ(all.size(), 70u);
      for (const Value& v : all) EXPECT_EQ(Repr(v), want_list);
    } else {
      EXPECT_EQ(Repr(*db), c.want);
    }
  }
}

TEST_F(ParseSavedVariablesTest, LargeFileIsWholeAfterFreeingAsItConverts) {
  // Enough data that the interpreter's collector runs several times while
  // the list is converted; every match must come out whole.
  std::string source = "FraymarkDB = { matches = {\n";
  const int kMatches = 3000;
  const std::string payload(2000, 'p');
  for (int i = 0; i < kMatches; ++i) {
    source += "{ matchId = 'm" + std::to_string(i) + "', payload = '" +
              payload + std::to_string(i) + "', players = { { name = 'a" +
              std::to_string(i) + "' }, { name = 'b' } } },\n";
  }
  source += "} }\n";
  auto db = ParseSavedVariables(Write(source));
  ASSERT_TRUE(db.has_value()) << db.error().message();
  std::vector<Match> matches = ExtractMatches(*db);
  ASSERT_EQ(matches.size(), static_cast<size_t>(kMatches));
  for (int i = 0; i < kMatches; ++i) {
    const Match& m = matches[static_cast<size_t>(i)];
    ASSERT_EQ(m.id, "m" + std::to_string(i));
    EXPECT_EQ(At(*m.raw, "payload").as_string(), payload + std::to_string(i));
    const ValueList& players = At(*m.raw, "players").as_list();
    ASSERT_EQ(players.size(), 2u);
    EXPECT_EQ(At(players[0].as_map(), "name").as_string(),
              "a" + std::to_string(i));
    EXPECT_EQ(Repr(players[1]), "{name:\"b\"}");
  }
}

TEST_F(ParseSavedVariablesTest, MapsOfManyKeySetsComeOutSorted) {
  // Tables with the same keys in other orders, and more sets of keys than
  // the reader keeps orders for, in turns.
  std::string source = "FraymarkDB = { matches = {\n";
  for (int round = 0; round < 3; ++round) {
    for (int set = 0; set < 20; ++set) {
      source += "{ ";
      for (int k = set % 7; k >= 0; --k) {
        source += 'k';
        source += std::to_string((k * 5 + set) % 11);
        source += " = ";
        source += std::to_string(k);
        source += ", ";
      }
      source += round == 1 ? "zz = 1, A = 2 },\n" : "A = 2, zz = 1 },\n";
    }
  }
  source += "} }";
  auto db = ParseSavedVariables(Write(source));
  ASSERT_TRUE(db.has_value()) << db.error().message();
  const ValueList& l = At(**db, "matches").as_list();
  ASSERT_EQ(l.size(), 60u);
  for (const Value& v : l) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : v.as_map()) keys.emplace_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << Repr(v);
    EXPECT_EQ(keys.front(), "A");
    EXPECT_EQ(keys.back(), "zz");
  }
}

TEST_F(ParseSavedVariablesTest, MissingFileFailsAsExecuting) {
  std::string path = dir_.Native("absent/Fraymark.lua");
  auto db = ParseSavedVariables(path);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().message().rfind("executing " + path + ": ", 0), 0u)
      << db.error().message();
  EXPECT_TRUE(db.error().IsNotFound());
}

TEST_F(ParseSavedVariablesTest, ReadsAFileUnderANonAsciiFolder) {
  std::filesystem::path folder =
      std::filesystem::path(dir_.path()) / std::filesystem::path(u8"Jürgen 試");
  std::filesystem::create_directories(folder);
  std::filesystem::path file = folder / "Fraymark.lua";
  std::ofstream(file, std::ios::binary) << "FraymarkDB = { x = 'ok' }\nbad(";
  std::u8string u8 = file.u8string();
  std::string path(u8.begin(), u8.end());
  auto db = ParseSavedVariables(path);
  ASSERT_FALSE(db.has_value());
  // The error names the file by its UTF-8 path, as Lua's own messages do.
  EXPECT_EQ(db.error().message(),
            WithChunkIds(
                "executing " + path + ": %p:2: unexpected symbol near '<eof>'",
                path));

  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << "FraymarkDB = { matches = { 'ok' } }";
  db = ParseSavedVariables(path);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(Repr(*db), "{matches:[\"ok\"]}");
}

TEST_F(ParseSavedVariablesTest, CallsMayRunAtOnce) {
  // A chunk for the interpreter and the same matches as plain data, which
  // the direct reader reads (large enough for its large blocks).
  std::string plain = "FraymarkDB = { matches = {\n";
  for (int i = 1; i <= 2000; ++i) {
    plain += "{ matchId = 'id" + std::to_string(i) + "', pad = '" +
             std::string(1000, 'p') + "' },\n";
  }
  const std::string paths[] = {
      Write("local m = {} for i = 1, 2000 do m[i] = { matchId = 'id' .. i } "
            "end\nFraymarkDB = { matches = m }"),
      Write(plain + "} }\n"),
  };
  std::vector<size_t> counts(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < counts.size(); ++i) {
    threads.emplace_back([&, i] {
      auto db = ParseSavedVariables(paths[i % 2]);
      counts[i] = db ? ExtractMatches(*db).size() : 0;
    });
  }
  for (auto& t : threads) t.join();
  for (size_t n : counts) EXPECT_EQ(n, 2000u);
}

// ---- Bounds against hostile files ----

// The processor time this thread has used, in seconds: the reader's own
// work, however busy the machine is with other programs (a sanitizer build
// on a loaded machine can take many times longer by the clock).
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

class ReaderBoundsTest : public ParseSavedVariablesTest {
 protected:
  // The default limits with a deadline far off, for the tests of the other
  // bounds: a sanitizer build on a loaded machine may take longer by the
  // clock than the default deadline allows.
  static ReaderLimits Patient() {
    ReaderLimits limits;
    limits.milliseconds_base = 600'000;
    return limits;
  }

  // Parses `source` with `limits`, expects it to fail with `want` (%s is
  // the path) and to take less than `seconds` of processor time.
  void ExpectFailure(const std::string& source, const std::string& want,
                     const ReaderLimits& limits = ReaderLimits(),
                     double seconds = 20) {
    std::string path;
    const double start = ThreadCpuSeconds();
    std::string err = ErrorOf(source, &path, limits);
    std::chrono::duration<double> took(ThreadCpuSeconds() - start);
    std::string expected = want;
    for (size_t at; (at = expected.find("%s")) != std::string::npos;) {
      expected.replace(at, 2, path);
    }
    EXPECT_EQ(err, expected);
    EXPECT_LT(took.count(), seconds);
  }
};

TEST_F(ReaderBoundsTest, SharedTablesCostTheWorkTheyTake) {
  // Tables shared many times over, of shapes whose string-keyed entries the
  // list rule drops: each level would convert its children's entries
  // afresh and then drop them, doubling the work per level.
  const std::string loop = "local t = {} for i = 1, 40 do t = ";
  struct Case {
    std::string table;  // one level, made of the level below, t
    std::string db;     // FraymarkDB
    const char* want;
  };
  const Case cases[] = {
      {"{x = t, y = t, [2] = 0}", "t", "%s: FraymarkDB is not a table"},
      {"{[2] = 0, x = t, y = t}", "t", "%s: FraymarkDB is not a table"},
      {"{x = t, y = t, [1] = 0}", "t", "%s: FraymarkDB is not a table"},
      {"{a = t, b = t, c = t, [3] = false}", "t",
       "%s: FraymarkDB is not a table"},
      {"{x = t, y = t, [2] = 0}", "{matches = {{matchId = 'a', junk = t}}}",
       "%s: FraymarkDB is too large to convert"},
      {"{x = t, y = t, [2] = 0}", "{matches = {{settings = {t, t}}}}",
       "%s: FraymarkDB is too large to convert"},
      {"{x = t, y = t}", "{matches = {t}}",
       "%s: FraymarkDB is too large to convert"},
      {"{t, t}", "{matches = {t}}", "%s: FraymarkDB is too large to convert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table + " / " + c.db);
    ExpectFailure(loop + c.table + " end FraymarkDB = " + c.db, c.want,
                  Patient());
  }
}

TEST_F(ReaderBoundsTest, DeadlineHoldsWhileConverting) {
  // Running the chunk is quick; converting the shared tree (four million
  // entries) is not. With a budget that would allow it, the clock stops it.
  ReaderLimits limits;
  limits.convert_base = uint64_t{1} << 40;
  limits.milliseconds_base = 200;
  limits.milliseconds_per_mib = 0;
  ExpectFailure(
      "local t = {} for i = 1, 22 do t = {x = t, y = t} end\n"
      "FraymarkDB = {matches = {{big = t}}}",
      "executing %s: time limit exceeded", limits);
}

TEST_F(ReaderBoundsTest, EndlessLoopRunsOutOfInstructions) {
  ExpectFailure("FraymarkDB = {}\nwhile true do end",
                "executing %s: instruction limit exceeded", Patient());
  ExpectFailure("local function f() return f() end\nf()",
                "executing %s: instruction limit exceeded", Patient());
}

TEST_F(ReaderBoundsTest, InstructionBudgetGrowsWithTheFile) {
  // 20 million loop turns run about 40 million instructions: over a base
  // of 10 million, but within it once the file's size adds its share.
  ReaderLimits limits;
  limits.instructions_base = 10'000'000;
  limits.instructions_per_byte = 16;
  const std::string loop =
      "local n = 0 for i = 1, 20000000 do n = n + 1 end FraymarkDB = {}\n";
  ExpectFailure(loop, "executing %s: instruction limit exceeded", limits);
  std::string padded = loop + "--" + std::string(4'000'000, '-') + "\n";
  auto db = ParseSavedVariables(Write(padded), limits);
  EXPECT_TRUE(db.has_value()) << db.error().message();
}

TEST_F(ReaderBoundsTest, GrowingTableRunsOutOfMemory) {
  ExpectFailure("local t = {} local i = 0 while true do i = i + 1 t[i] = i end",
                "executing %s: not enough memory", Patient());
  ExpectFailure("local s = 'x' while true do s = s .. s end",
                "executing %s: not enough memory", Patient());
}

TEST_F(ReaderBoundsTest, MemoryCapAppliesWhileLoading) {
  ReaderLimits limits;
  limits.memory_base = 1 << 20;
  limits.memory_per_byte = 0;
  // The local makes it a chunk for the interpreter; the direct reader
  // needs no interpreter memory for plain data.
  ExpectFailure(
      "local pad = 0\nFraymarkDB = { x = '" + std::string(2 << 20, 'a') + "' }",
      "executing %s: not enough memory", limits);
}

TEST_F(ReaderBoundsTest, ChurningAllocationsRunOutOfBudget) {
  // Each turn makes a new 64 KiB string that is soon garbage: little is
  // held at once and few instructions run, but much is copied.
  ReaderLimits limits;
  limits.allocated_base = 256 << 20;
  ExpectFailure(
      "local s = 'x' for k = 1, 16 do s = s .. s end\n"
      "local i = 0 while true do i = i + 1 local c = s .. i end",
      "executing %s: allocation limit exceeded", limits);
}

TEST_F(ReaderBoundsTest, SlowInstructionsHitTheDeadline) {
  // Comparing two equal 16 MiB strings costs one instruction each time.
  ReaderLimits limits;
  limits.instructions_base = uint64_t{1} << 50;
  limits.milliseconds_base = 300;
  limits.milliseconds_per_mib = 0;
  ExpectFailure(
      "local a = 'x' for k = 1, 24 do a = a .. a end\n"
      "local b = 'y' .. a local c = 'y' .. a\n"
      "while true do local lt = b < c end",
      "executing %s: time limit exceeded", limits, 10);
}

TEST_F(ReaderBoundsTest, CollidingStringHashesHitTheDeadline) {
  // Lua 5.1 hashes only every third byte of a 64-byte string, so strings
  // that differ elsewhere share one hash chain and each new one walks all
  // the others while the file loads: seconds for 30,000 of them, minutes
  // for 250,000, with no instruction run.
  const std::string digits =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const int unhashed[] = {0, 1, 2, 4, 5, 7};
  std::string source = "FraymarkDB = { matches = {\n";
  for (int k = 0; k < 30000; ++k) {
    std::string s(64, 'q');
    for (int i = 0, v = k; i < 6; ++i, v /= 62) s[unhashed[i]] = digits[v % 62];
    source += "'" + s + "',\n";
  }
  source += "} }\n";
  ReaderLimits limits;
  limits.milliseconds_base = 100;
  limits.milliseconds_per_mib = 0;
  // As plain data the direct reader reads it, interning nothing; run as a
  // chunk (the local) it makes the interpreter's strings collide.
  auto db = ParseSavedVariables(Write(source), limits);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(At(**db, "matches").as_list().size(), 30000u);
  ExpectFailure("local pad = 0\n" + source, "executing %s: time limit exceeded",
                limits, 2);
}

TEST_F(ReaderBoundsTest, CostlyCallsStopAtTheDeadlineWithinSeconds) {
  // Each call copies a list of varargs one longer than the last, so the
  // work grows with the square of the depth while few instructions run:
  // the default deadline ends it, a few seconds for a file of 50 bytes.
  ExpectFailure("local function f(...) return f(1, ...) end f()",
                "executing %s: time limit exceeded", ReaderLimits(), 8);
}

// "p1, p2, ..., pN".
std::string Params(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i > 1 ? ", p" : "p") + std::to_string(i);
  return out;
}

TEST_F(ReaderBoundsTest, CodeThatStretchesTheStackReadsAsLuaDoes) {
  // Shapes that push the interpreter's stack to its edges; each reads as
  // the reference interpreter (lua5.1) runs it. A vararg function with
  // many fixed parameters called with few arguments moves them above its
  // varargs: Lua 5.1.5 checked the stack for too few slots there and wrote
  // past its end (CVE-2014-5461), overwriting live values once the calls
  // nest.
  const std::string eight = "local a1, a2, a3, a4, a5, a6, a7, a8 = ...\n";
  const std::string many = "local function f(" + Params(179) + ", ...)\n";
  struct Case {
    const char* name;
    std::string source;
    const char* want;  // Repr of the result
  } cases[] = {
      {"many parameters, called with none",
       many + eight + "end\nf()\nFraymarkDB = { matches = { } }\n", "{}"},
      {"the same, passing its varargs on through 20 calls",
       "local depth = 0\n" + many + eight +
           "depth = depth + 1\nif depth < 20 then f(...) end\nend\nf()\n"
           "FraymarkDB = { matches = { { matchId = 'm' .. depth } } }\n",
       "{matches:[{matchId:\"m20\"}]}"},
      // Thousands of values returned into a table constructor, and from
      // the chunk to the reader, which takes none of them.
      {"a function returning 5000 values",
       "local function lunpack(i, ...)\n"
       "  if i == 0 then return ... end\n"
       "  return lunpack(i - 1, i, ...)\n"
       "end\n"
       "local t = { lunpack(5000) }\n"
       "FraymarkDB = { matches = { { matchId = 'n' .. #t, last = t[5000] } } "
       "}\n"
       "return lunpack(5000)\n",
       "{matches:[{last:5000,matchId:\"n5000\"}]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = ParseSavedVariables(Write(c.source), Patient());
    ASSERT_TRUE(db.has_value()) << db.error().message();
    EXPECT_EQ(Repr(*db), c.want);
  }
}

TEST_F(ReaderBoundsTest, TableThatContainsItselfFails) {
  const char* sources[] = {
      "local t = {} t.self = t FraymarkDB = { matches = { t } }",
      "local a = {} local b = { a } a.b = b FraymarkDB = { matches = { a } }",
      "FraymarkDB = { matches = {} } FraymarkDB.matches[1] = FraymarkDB",
      "FraymarkDB = { matches = { {} } } FraymarkDB.matches[1].db = "
      "FraymarkDB",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    ExpectFailure(source,
                  "%s: FraymarkDB contains a table that contains itself");
  }
}

TEST_F(ReaderBoundsTest, NestingDepthIsBounded) {
  // FraymarkDB is level 1 and matches 2, so t = {} nested n more times
  // ends at n + 3.
  auto nested = [](int n) {
    return "local t = {} for i = 1, " + std::to_string(n) +
           " do t = { t } end FraymarkDB = { matches = { t } }";
  };
  // The deepest allowed tree converts (and is freed) on a thread of its
  // own, as sync passes run, without exhausting that thread's stack.
  std::string path = Write(nested(997));
  std::string error = "not run";
  std::thread([&] {
    auto db = ParseSavedVariables(path);
    error = db ? "" : db.error().message();
  }).join();
  EXPECT_EQ(error, "");
  ExpectFailure(nested(998),
                "%s: FraymarkDB is nested more than 1000 levels deep");
  ExpectFailure(nested(100000),
                "%s: FraymarkDB is nested more than 1000 levels deep");
}

TEST_F(ReaderBoundsTest, HugeConversionsRunOutOfBudget) {
  // A lone key near the positional limit would make 67 million nulls.
  ExpectFailure("FraymarkDB = { matches = { { [67108863] = 1 } } }",
                "%s: FraymarkDB is too large to convert", Patient(), 5);
  // One table of 100,000 items referenced 1,000 times.
  ExpectFailure(
      "local big = {} for i = 1, 100000 do big[i] = i end\n"
      "local all = {} for i = 1, 1000 do all[i] = big end\n"
      "FraymarkDB = { matches = { all } }",
      "%s: FraymarkDB is too large to convert", Patient(), 5);
  // One long string referenced many times.
  ExpectFailure(
      "local s = 'x' for k = 1, 20 do s = s .. s end\n"
      "local all = {} for i = 1, 1000 do all[i] = s end\n"
      "FraymarkDB = { matches = { all } }",
      "%s: FraymarkDB is too large to convert", Patient(), 5);
}

// ---- ExtractMatches ----

class ExtractMatchesTest : public ParseSavedVariablesTest {
 protected:
  MapPtr Parse(const std::string& source) {
    auto db = ParseSavedVariables(Write(source));
    EXPECT_TRUE(db.has_value()) << db.error().message();
    return db ? *db : nullptr;
  }
  static std::vector<std::string> Ids(const std::vector<Match>& ms) {
    std::vector<std::string> ids;
    for (const Match& m : ms) ids.push_back(m.id);
    return ids;
  }
};

TEST_F(ExtractMatchesTest, PicksUsableElementsInOrder) {
  struct Case {
    const char* db;
    std::vector<std::string> want;
  } cases[] = {
      {"{}", {}},
      {"{ other = { { matchId = 'x' } } }", {}},
      {"{ matches = {} }", {}},
      {"{ matches = { a = { matchId = 'x' } } }", {}},
      {"{ matches = 'x' }", {}},
      {"{ matches = { matchId = 'x' } }", {}},
      {"{ matches = { { matchId = 'x' } } }", {"x"}},
      {"{ matches = { [1] = { matchId = 'a' }, [3] = { matchId = 'c' } } }",
       {"a", "c"}},
      {"{ matches = { { matchId = 123 }, { matchId = '' }, { id = 'x' },"
       " 'x', 5, true, { { matchId = 'nested' } }, { matchId = { 'l' } },"
       " { matchId = 'ok' } } }",
       {"ok"}},
      {"{ matches = { { matchId = 'd', n = 1 }, { matchId = 'e' },"
       " { matchId = 'd', n = 2 } } }",
       {"d", "e", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    MapPtr db = Parse(std::string("FraymarkDB = ") + c.db);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(Ids(ExtractMatches(db)), c.want);
  }
}

TEST_F(ExtractMatchesTest, RawIsTheReadersMapUnchanged) {
  MapPtr db = Parse(
      "FraymarkDB = { matches = { { matchId = 'x', score = 1.5,"
      " players = { { name = 'A' } } }, { matchId = 'x' } } }");
  ASSERT_NE(db, nullptr);
  std::vector<Match> ms = ExtractMatches(db);
  ASSERT_EQ(ms.size(), 2u);
  const ValueList& list = At(*db, "matches").as_list();
  EXPECT_EQ(ms[0].raw.get(), &list[0].as_map());
  EXPECT_EQ(ms[1].raw.get(), &list[1].as_map());
  EXPECT_EQ(Repr(ms[0].raw),
            "{matchId:\"x\",players:[{name:\"A\"}],score:f:1.5}");
  EXPECT_EQ(Repr(ms[1].raw), "{matchId:\"x\"}");
}

TEST_F(ExtractMatchesTest, NoDatabaseGivesNoMatches) {
  EXPECT_TRUE(ExtractMatches(nullptr).empty());
}

}  // namespace
}  // namespace fraymark
