// A file read in parts on several threads against the same file read on
// one thread, through the dump's sink and the pass's: the parts must
// decline exactly where one thread declines, and otherwise give the same
// count and the same document, or the same new matches in the same order.
// The files are laid out as the game writes them, with the cases that are
// hard for the parts placed at and around the boundaries of the parts'
// stretches (testing/partsfile.h); small limits make files of some
// kilobytes take the paths of large ones, small pieces among them.
//
// FRAYMARK_DIFF_CASES sets how many files are compared (a quarter of it;
// 2,000 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys.h"
#include "reader/plaindata.h"
#include "reader/reader.h"
#include "sync/dump.h"
#include "sync/state.h"
#include "sync/sync.h"
#include "testing/dumpdoc.h"
#include "testing/partsfile.h"
#include "testing/partsreading.h"
#include "testing/plaindata_gen.h"
#include "testing/testutil.h"
#include "text/json.h"

namespace fraymark {
namespace {

using testing::DumpReading;
using testing::GamePartsFile;
using testing::InParts;
using testing::OneThread;
using testing::PartsFile;
using testing::PassReading;
using testing::Reading;
using testing::Rng;
using testing::TempDir;

int CaseCount() {
  if (auto text = sys::GetEnv("FRAYMARK_DIFF_CASES"); text && !text->empty()) {
    return std::max(1, std::stoi(*text) / 4);
  }
  return 2000;
}

class PartsDiffTest : public ::testing::Test {
 protected:
  // Compares the readings of one file; false, with a failure added, when
  // they differ.
  bool Compare(const std::string& what, const Reading& one,
               const Reading& parts) {
    if (one.outcome == parts.outcome) return true;
    ADD_FAILURE() << what << "\none thread:\n"
                  << one.outcome.substr(0, 3000) << "\nin parts:\n"
                  << parts.outcome.substr(0, 3000);
    return false;
  }

  TempDir dir_;
};

TEST_F(PartsDiffTest, HardCasesAtTheBoundariesReadAsOnOneThread) {
  static constexpr size_t kPieces[] = {0, 61, 256, 4096};
  const int cases = CaseCount();
  int failures = 0;
  int joined_files = 0, declined = 0, read = 0;
  std::map<std::string, int> placed, placed_in_joined;
  for (int i = 0; i < cases && failures < 3; ++i) {
    const uint64_t seed = 0x5041525453000000 + static_cast<uint64_t>(i);
    Rng rng(seed);
    const unsigned threads = 2 + static_cast<unsigned>(rng.Below(7));
    const size_t size = 6000 + rng.Below(40000);
    const size_t piece = rng.Pick(kPieces);
    const PartsFile file = GamePartsFile(seed, threads, size);
    const std::string path = dir_.Write("Fraymark.lua", file.lua);
    State state(dir_.Native("state.json"));
    for (const std::string& id : file.ids) {
      if (rng.Percent(70)) state.MarkUploadedAt(id, kZeroStateTime);
    }
    const ReaderLimits parts = InParts(threads, piece);
    const Reading dump_one = DumpReading(path, OneThread());
    const Reading dump_parts = DumpReading(path, parts);
    const Reading pass_one = PassReading(path, state, OneThread());
    const Reading pass_parts = PassReading(path, state, parts);
    std::string what = "seed " + std::to_string(seed) + ", " +
                       std::to_string(threads) + " threads, pieces of " +
                       std::to_string(piece) + ", cases:";
    for (const std::string& c : file.cases) what += " " + c + ";";
    const bool same = Compare("the dump, " + what, dump_one, dump_parts) &&
                      Compare("the pass, " + what, pass_one, pass_parts);
    if (!same) {
      ++failures;
      continue;
    }
    (dump_one.declined() ? declined : read)++;
    const bool joined = dump_parts.joined > 0 && pass_parts.joined > 0;
    if (joined) ++joined_files;
    for (const std::string& c : file.cases) {
      ++placed[c];
      if (joined) ++placed_in_joined[c];
    }
  }
  std::string counts;
  for (const auto& [name, n] : placed) {
    counts += "\n[          ]   " + name + ": " + std::to_string(n) + ", " +
              std::to_string(placed_in_joined[name]) + " in files that joined";
  }
  std::printf(
      "[          ] %d files: %d read directly, %d declined by both; %d "
      "joined parts in the dump and the pass%s\n",
      cases, read, declined, joined_files, counts.c_str());
  if (cases >= 200) {
    // Most files are plain data, and most are read with parts joined, each
    // hard case among them.
    EXPECT_GT(read, cases * 3 / 4);
    EXPECT_GT(joined_files, cases / 2);
    for (const auto& [name, n] : placed) {
      if (name == "declined" || name == "second matches" ||
          name == "second FraymarkDB") {
        continue;
      }
      EXPECT_GT(placed_in_joined[name], 0) << name;
    }
  }
}

// A file past the interpreter's 262,143 constants, of one-line matches,
// with a long string as the element where each part must stop: read in
// parts with the reader's own pieces, as on one thread, without declining.
TEST_F(PartsDiffTest, LongStringsWherePartsStopPastTheConstantCap) {
  const unsigned threads = 8;
  const std::string head = "FraymarkDB = {\n\t[\"matches\"] = {\n";
  std::vector<std::string> lines;
  for (int i = 0; i < 140000; ++i) {
    lines.push_back("\t\t{ [\"matchId\"] = \"M-" + std::to_string(1000000 + i) +
                    "\", [\"v\"] = " + std::to_string(i) + " },\n");
  }
  const std::string tail = "\t},\n}\n";
  const size_t first = head.size() + 2;
  size_t size = head.size() + tail.size();
  for (const std::string& l : lines) size += l.size();
  std::vector<size_t> starts;
  for (size_t at = head.size(); const std::string& l : lines) {
    starts.push_back(at);
    at += l.size();
  }
  for (unsigned k = 1; k < threads; ++k) {
    // The first element at or past the boundary becomes a long string of
    // the same length, of a level that grows with k.
    const size_t boundary = first + (size - first) * k / threads;
    const size_t j = static_cast<size_t>(
        std::lower_bound(starts.begin(), starts.end(), boundary - 2) -
        starts.begin());
    const std::string eq(k % 3, '=');
    const std::string open = "\t\t[" + eq + "[", close = "]" + eq + "],\n";
    lines[j] = open +
               std::string(lines[j].size() - open.size() - close.size(), 'x') +
               close;
  }
  std::string lua = head;
  for (const std::string& l : lines) lua += l;
  lua += tail;
  ASSERT_EQ(lua.size(), size);
  const std::string path = dir_.Write("Fraymark.lua", lua);

  ReaderLimits parts = OneThread();
  parts.reading.threads = threads;
  parts.reading.split_bytes = 0;
  parts.reading.part_bytes = 1;
  const Reading dump_one = DumpReading(path, OneThread());
  const Reading dump_parts = DumpReading(path, parts);
  EXPECT_TRUE(dump_one.outcome.starts_with("139993 matches\n"))
      << dump_one.outcome.substr(0, 200);
  Compare("the dump", dump_one, dump_parts);
  EXPECT_EQ(dump_parts.joined, static_cast<int>(threads) - 1);

  State state(dir_.Native("state.json"));
  for (int i = 0; i < 140000; i += 3) {
    state.MarkUploadedAt("M-" + std::to_string(1000000 + i), kZeroStateTime);
  }
  const Reading pass_parts = PassReading(path, state, parts);
  Compare("the pass", PassReading(path, state, OneThread()), pass_parts);
  EXPECT_EQ(pass_parts.joined, static_cast<int>(threads) - 1);

  // And so the whole read, which would otherwise go to the interpreter and
  // fail there.
  DumpDocument doc;
  doc.BeginFile();
  auto count = ReadMatches(path, &doc, parts);
  ASSERT_TRUE(count.has_value()) << count.error().message();
  EXPECT_EQ(*count, 139993u);
}

}  // namespace
}  // namespace fraymark
