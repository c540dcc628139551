// Differential tests of the direct reader of plain data (plaindata.h)
// against the interpreter. A seeded generator writes Lua files in the form
// the game writes: every token and construct of that form (escapes, long
// brackets, numerals, comments, separators), the writes that the
// interpreter orders in its own way (repeated keys, nils, explicit keys
// among positional items around its batches of 50), and the boundaries of
// the conversion rules. Each such file must be read directly and give
// exactly what ParseSavedVariablesWithLua gives. Near misses of the form
// (expressions, syntax errors, files cut short, changed bytes, nesting
// past the reader's bounds) must be declined, or give the same as well.
// ParseSavedVariables must give the interpreter's outcome for every file.
//
// FRAYMARK_DIFF_CASES sets how many files of each kind are generated. A
// disagreement is reported with its seed, the file as a C string, each
// reader's outcome, and a smaller file that still disagrees; with
// FRAYMARK_DIFF_SAVE set to a folder, both files are written there too.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sys.h"
#include "reader/plaindata.h"
#include "reader/reader.h"
#include "targets.h"
#include "testing/plaindata_gen.h"
#include "testing/testutil.h"

namespace fraymark {
namespace {

using fuzz::ReaderOutcomes;
using fuzz::ReadersAgree;
using fuzz::ReadWithEachReader;
using testing::NearMissFile;
using testing::PlainDataFile;
using testing::Rng;
using testing::TempDir;

// Generated files of each kind when FRAYMARK_DIFF_CASES is not set: about
// 10 s per kind on Linux (RelWithDebInfo). Under Wine a file costs about
// eight times as much, and the Windows build's test run sets fewer.
constexpr int kDefaultCases = 8000;
// Seeds of the files of each kind: the base plus the file's index.
constexpr uint64_t kPlainSeeds = 0x504c41494e000000;
constexpr uint64_t kNearMissSeeds = 0x4e4541524d000000;

int CaseCount() {
  if (auto text = sys::GetEnv("FRAYMARK_DIFF_CASES"); text && !text->empty()) {
    return std::stoi(*text);
  }
  return kDefaultCases;
}

// `s` as a C string literal, in pieces of at most 76 bytes of source.
std::string CString(std::string_view s) {
  std::string out = "\"";
  size_t line = 0;
  for (unsigned char c : s) {
    std::string piece;
    switch (c) {
      case '\n':
        piece = "\\n";
        break;
      case '\r':
        piece = "\\r";
        break;
      case '\t':
        piece = "\\t";
        break;
      case '"':
        piece = "\\\"";
        break;
      case '\\':
        piece = "\\\\";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          piece = std::string(1, static_cast<char>(c));
        } else {
          // Three octal digits always: a digit after it stays text.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          piece = buf;
        }
    }
    if (line + piece.size() > 74) {
      out += "\"\n\"";
      line = 0;
    }
    out += piece;
    line += piece.size();
  }
  return out + "\"";
}

// An outcome's text, cut to a length that a report can show.
std::string Shown(const std::string& text) {
  constexpr size_t kShown = 600;
  if (text.size() <= kShown) return text;
  return text.substr(0, kShown) + "... (" + std::to_string(text.size()) +
         " bytes)";
}

std::string Describe(const ReaderOutcomes& o) {
  return "  direct reader:       " +
         (o.direct ? Shown(*o.direct) : "(declined)") +
         "\n  interpreter:         " + Shown(o.lua) +
         "\n  ParseSavedVariables: " + Shown(o.automatic) +
         "\n  streamed, all:       " + Shown(o.streamed_all) +
         "\n  the tree's:          " + Shown(o.lua_all) +
         "\n  streamed, some:      " + Shown(o.streamed_some) +
         "\n  the tree's:          " + Shown(o.lua_some) +
         "\n  streamed in parts:   " + Shown(o.streamed_parts) +
         "\n  some, in parts:      " + Shown(o.streamed_parts_some) + "\n";
}

class PlainDataDiffTest : public ::testing::Test {
 protected:
  // Every file goes to the same path, so the paths in the outcomes match.
  ReaderOutcomes Read(std::string_view lua) {
    const std::string path = dir_.Write("Fraymark.lua", std::string(lua));
    return ReadWithEachReader(path);
  }

  // A smaller file for which `fails` still holds: pieces are cut out, from
  // halves down to single bytes, as long as it keeps holding.
  std::string Reduce(std::string lua,
                     const std::function<bool(const ReaderOutcomes&)>& fails) {
    // Bounded in time: a file of many kilobytes takes thousands of tries.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (size_t chunk = lua.size() / 2; chunk >= 1; chunk /= 2) {
      for (size_t at = 0; at < lua.size();) {
        if (std::chrono::steady_clock::now() > until) return lua;
        std::string smaller = lua;
        smaller.erase(at, chunk);
        if (fails(Read(smaller))) {
          lua = std::move(smaller);
        } else {
          at += chunk;
        }
      }
    }
    return lua;
  }

  // Reports a file that fails, with a smaller one that still fails by
  // `fails` when that is given. With FRAYMARK_DIFF_SAVE set to a folder,
  // both are also written there as <seed>.lua and <seed>-smaller.lua.
  void Report(const char* what, uint64_t seed, const std::string& lua,
              const ReaderOutcomes& o,
              const std::function<bool(const ReaderOutcomes&)>& fails) {
    std::string small;
    if (fails) small = Reduce(lua, fails);
    if (auto dir = sys::GetEnv("FRAYMARK_DIFF_SAVE"); dir && !dir->empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "%016llx",
                    static_cast<unsigned long long>(seed));
      const std::filesystem::path base = std::filesystem::path(*dir) / name;
      std::ofstream(base.string() + ".lua", std::ios::binary) << lua;
      if (fails) {
        std::ofstream(base.string() + "-smaller.lua", std::ios::binary)
            << small;
      }
    }
    std::string text = std::string(what) + " (seed " + std::to_string(seed) +
                       ")\n" + CString(lua) + "\n" + Describe(o);
    if (fails) {
      text += "smaller:\n" + CString(small) + "\n" + Describe(Read(small));
    }
    ADD_FAILURE() << text;
  }

  std::string FixturePath(const std::string& name) {
    std::string dir = sys::GetEnv("FRAYMARK_TESTDATA").value_or("");
    if (dir.empty()) dir = std::string(FRAYMARK_SOURCE_DIR) + "/tests/data";
    return dir + "/" + name;
  }

  TempDir dir_;
};

bool Disagree(const ReaderOutcomes& o) { return !ReadersAgree(o); }

TEST_F(PlainDataDiffTest, GeneratedPlainDataIsReadDirectlyAndAgrees) {
  const int cases = CaseCount();
  int failures = 0;
  size_t bytes = 0;
  // The outcomes the files reached: the generator must reach each.
  int with_matches = 0, without_matches = 0, not_found = 0, not_a_table = 0,
      errors = 0;
  int parted = 0;  // files whose matches came in part from reading threads
  for (int i = 0; i < cases && failures < 3; ++i) {
    const uint64_t seed = kPlainSeeds + static_cast<uint64_t>(i);
    const std::string lua = PlainDataFile(seed);
    bytes += lua.size();
    const ReaderOutcomes o = Read(lua);
    if (o.parts_joined > 0) ++parted;
    if (o.lua.starts_with("{\"matches\":")) {
      ++with_matches;
    } else if (o.lua == "{}") {
      ++without_matches;
    } else if (o.lua.ends_with("FraymarkDB global not found")) {
      ++not_found;
    } else if (o.lua.ends_with("FraymarkDB is not a table")) {
      ++not_a_table;
    } else {
      ++errors;
    }
    if (!o.direct) {
      ++failures;
      // Cutting bytes out of a declined file soon leaves text that is no
      // longer plain data, so it is reported whole.
      Report("plain data declined by the direct reader", seed, lua, o, {});
    } else if (Disagree(o)) {
      ++failures;
      Report("the readers disagree", seed, lua, o, Disagree);
    }
  }
  std::printf(
      "[          ] %d files of plain data, %zu KB: %d with matches, %d "
      "without, %d without FraymarkDB, %d with a list for it, %d errors; "
      "%d read in parts\n",
      cases, bytes >> 10, with_matches, without_matches, not_found, not_a_table,
      errors, parted);
  if (cases >= 500) {
    EXPECT_GT(with_matches, cases / 3);
    EXPECT_GT(parted, 0);
    EXPECT_GT(without_matches, 0);
    EXPECT_GT(not_found, 0);
    EXPECT_GT(not_a_table, 0);
  }
}

TEST_F(PlainDataDiffTest, NearMissesAreDeclinedOrAgree) {
  const int cases = CaseCount();
  int failures = 0;
  int declined = 0, read = 0, lua_errors = 0;
  for (int i = 0; i < cases && failures < 3; ++i) {
    const uint64_t seed = kNearMissSeeds + static_cast<uint64_t>(i);
    const std::string lua = NearMissFile(seed);
    const ReaderOutcomes o = Read(lua);
    (o.direct ? read : declined)++;
    if (o.lua.starts_with("error: executing")) ++lua_errors;
    if (Disagree(o)) {
      ++failures;
      Report("the readers disagree", seed, lua, o, Disagree);
    }
  }
  std::printf(
      "[          ] %d near misses: %d declined, %d read directly; the "
      "interpreter failed %d\n",
      cases, declined, read, lua_errors);
  if (cases >= 500) {
    // Both ways are taken: near misses that still are plain data, and
    // ones that are not.
    EXPECT_GT(declined, cases / 4);
    EXPECT_GT(read, 0);
    EXPECT_GT(lua_errors, cases / 4);
  }
}

// A file of bench/gen_savedvariables.py (8 matches): the layout the game
// writes.
TEST_F(PlainDataDiffTest, BenchmarkFileIsReadDirectlyAndAgrees) {
  const std::string path = FixturePath("savedvariables_bench.lua");
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  const ReaderOutcomes o = ReadWithEachReader(path);
  ASSERT_TRUE(o.direct.has_value()) << Describe(o);
  EXPECT_EQ(*o.direct, o.lua);
  EXPECT_EQ(o.automatic, o.lua);
  auto db = ParseSavedVariablesWithLua(path, ReaderLimits());
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_EQ(ExtractMatches(*db).size(), 8u);
}

// Files of plain data larger than the pieces either reader reads at a
// time, joined from generated ones, so that piece edges fall inside every
// kind of token.
TEST_F(PlainDataDiffTest, LargeFilesAgreeAcrossPieces) {
  const int files = std::max(1, CaseCount() / 500);
  for (int i = 0; i < files; ++i) {
    const uint64_t seed =
        kPlainSeeds ^ (0xb16ull << 32) ^ static_cast<uint64_t>(i);
    Rng rng(seed);
    std::string lua;
    const size_t size = (300 << 10) + rng.Below(700 << 10);
    for (uint64_t part = 0; lua.size() < size; ++part) {
      lua += PlainDataFile(seed * 1000 + part, /*first_line=*/false);
      lua += '\n';
    }
    const ReaderOutcomes o = Read(lua);
    if (!o.direct) {
      Report("plain data declined by the direct reader", seed, lua, o, {});
    } else if (Disagree(o)) {
      Report("the readers disagree", seed, lua, o, {});
    }
  }
}

// Single tokens longer than several pieces: strings with escapes and line
// breaks throughout, a long comment, names, and numerals whose value
// depends on a digit tens of thousands of bytes in.
TEST_F(PlainDataDiffTest, TokensLongerThanAPiece) {
  Rng rng(0x70c3e5);
  static constexpr std::string_view kEscapes[] = {
      "\\n",    "\\\\", "\\\"",   "\\065", "\\0659",   "\\255", "\\0", "\\z",
      "\\\r\n", "\\\n", "\\\n\r", "\\\r",  "\xc3\xa9", "\xff",  "\t",  "\\t"};
  std::string escaped;
  while (escaped.size() < (700 << 10)) {
    escaped += std::string(rng.Below(200), 'a' + rng.Below(26));
    escaped += rng.Pick(kEscapes);
  }
  static constexpr std::string_view kBreaks[] = {
      "\n", "\r", "\r\n", "\n\r", "]]", "]=]", "[=[", "]==", "\0"};
  std::string bracketed;
  while (bracketed.size() < (700 << 10)) {
    bracketed += std::string(rng.Below(300), 'b');
    bracketed += rng.Pick(kBreaks);
  }
  const std::string zeros(70000, '0');
  const std::string name(300000, 'n');
  const std::string files[] = {
      "FraymarkDB = { matches = { \"" + escaped + "\" } }",
      "FraymarkDB = { matches = { [==[\r\n" + bracketed + "]==] } }",
      "FraymarkDB = --[==[" + bracketed + "]==] { matches = { 1 } }",
      "FraymarkDB = { matches = { 9007199254740993." + zeros + "1, 1" + zeros +
          ", 0." + zeros + "1, 2.4703282292062327" + zeros + "1e-324, 0x" +
          zeros + "1F } }",
      "FraymarkDB = { matches = { { " + name + " = 1 } } } " + name + " = 2",
  };
  for (const std::string& lua : files) {
    const ReaderOutcomes o = Read(lua);
    EXPECT_TRUE(o.direct.has_value() && ReadersAgree(o))
        << CString(lua.substr(0, 200)) << "...\n"
        << Describe(o);
  }
}

// Plain data that holds every kind of token, moved across the edges of
// pieces of 2^12, 2^16 and 2^18 bytes one byte at a time, behind a long
// string that fills the file up to there.
TEST_F(PlainDataDiffTest, PieceEdgeInsideEachToken) {
  const std::string tokens =
      "FraymarkDB = { matches = { { matchId = \"a\\\"\\\\\\n\\r\\t\\a\\b\\f\\v"
      "\\065\\0659\\255\\0\\z\\x\\\n\\\r\\\r\n\\\n\\rq\", s = "
      "'it\\'s\t\xc3\xa9',"
      " l = [==[\r\nx]]=]]==], l2 = [[\n\r\nA\r\nB\n\rC\rD]], n = 0x1F,"
      " m = -1.5e+300, d = .5, e = 5., f = 1e-400, g = 9007199254740993,"
      " h = 123456789012345678901234567890, [1.5] = 1, --[[ c\r\n]]"
      " --[==[ x ]] ]==] [\"k\"] = --short\r\n true, [ [[k2]] ] = false,"
      " list = { 1, 2, nil, 4; [2] = \"x\", [3.0] = 3, }, [-1] = -0,"
      " [\"1\"] = 1e308 }; \"tail\" } }; x = 1\r\n--[=[ end ]=]--";
  static constexpr size_t kEdges[] = {1 << 12, 1 << 16, 1 << 18};
  int failures = 0;
  for (size_t edge : kEdges) {
    for (size_t at = 0; at <= tokens.size() && failures < 3; ++at) {
      // "y = [[" filler "]]\n", ending `at` bytes before the edge.
      const size_t filler = edge - at - 7;
      std::string lua = "y = [[" + std::string(filler, 'f') + "]]\n" + tokens;
      const ReaderOutcomes o = Read(lua);
      if (!o.direct || Disagree(o)) {
        ++failures;
        ADD_FAILURE() << "piece edge " << edge << ", token text from byte "
                      << at << " on:\n"
                      << CString(tokens.substr(at)) << "\n"
                      << Describe(o);
      }
    }
  }
  // A first line longer than a piece, and ones ending at a piece's edge.
  static constexpr size_t kFirstLines[] = {
      1 << 16, (1 << 16) - 1, (1 << 16) + 1, (1 << 18) - 1, 1 << 18, 300000};
  for (size_t length : kFirstLines) {
    const std::string lua = "#" + std::string(length - 1, '!') + "\n" + tokens;
    const ReaderOutcomes o = Read(lua);
    EXPECT_TRUE(o.direct.has_value() && !Disagree(o))
        << "first line of " << length << " bytes\n"
        << Describe(o);
  }
}

// Files on which the readers once disagreed, and the interpreter's
// outcome for each ("<path>" stands for the file's path): the direct
// reader must decline them or give the same.
TEST_F(PlainDataDiffTest, KnownDisagreements) {
  struct Case {
    const char* name;
    std::string lua;
    const char* want;
  } cases[] = {
      // The conversion budget is 256 MiB and 16 bytes per byte of the file;
      // a list costs 40 bytes an item. The interpreter's conversion passed
      // it a few items sooner than the direct reader's count did.
      {"list just past the conversion budget",
       "FraymarkDB = { matches = { [6710900] = true } }\n",
       "error: <path>: FraymarkDB is too large to convert"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.Write("Fraymark.lua", c.lua);
    std::string want = c.want;
    for (size_t at; (at = want.find("<path>")) != std::string::npos;) {
      want.replace(at, 6, path);
    }
    const ReaderOutcomes o = ReadWithEachReader(path);
    EXPECT_EQ(Shown(o.lua), want);
    EXPECT_TRUE(ReadersAgree(o)) << Describe(o);
  }
}

}  // namespace
}  // namespace fraymark
