// One reading of a file with the dump's sink or the pass's, as an exact
// text, for the tests and the fuzz target that compare a file read in
// parts with the same file read on one thread. Test code only; any thread.
#ifndef FRAYMARK_TESTING_PARTSREADING_H_
#define FRAYMARK_TESTING_PARTSREADING_H_

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/sys.h"
#include "reader/luaconv.h"
#include "reader/plaindata.h"
#include "sync/dump.h"
#include "sync/state.h"
#include "sync/sync.h"
#include "testing/dumpdoc.h"
#include "testing/partcounter.h"
#include "text/json.h"

namespace fraymark::testing {

// What one reading of a file gave: "declined", the error, or the count
// and what the sink took.
struct Reading {
  std::string outcome;
  int joined = 0;  // parts that took matches
  bool declined() const { return outcome == "declined"; }
};

inline std::string Outcome(const std::optional<Result<size_t>>& read,
                           const std::string& taken) {
  if (!read) return "declined";
  if (!*read) return "error: " + read->error().message();
  return std::to_string(**read) + " matches\n" + taken;
}

// The dump's reading of `path`.
inline Reading DumpReading(const std::string& path,
                           const ReaderLimits& limits) {
  Reading r;
  auto doc = std::make_unique<DumpDocument>();
  DumpDocument* text = doc.get();
  PartCounter sink(std::move(doc), &r.joined);
  text->BeginFile();
  auto file = sys::InputFile::Open(path);
  if (!file) return {"cannot open: " + file.error().message()};
  const auto read = ReadPlainMatches(path, &*file, limits, &sink);
  const auto written = testing::DocumentText(*text);
  r.outcome =
      Outcome(read, written ? *written : "error: " + written.error().message());
  return r;
}

// A pass's reading of `path` with `state`: the new matches, as they are
// sent.
inline Reading PassReading(const std::string& path, const State& state,
                           const ReaderLimits& limits) {
  Reading r;
  auto fresh = std::make_unique<FreshMatches>(state);
  FreshMatches* taken = fresh.get();
  PartCounter sink(std::move(fresh), &r.joined);
  auto file = sys::InputFile::Open(path);
  if (!file) return {"cannot open: " + file.error().message()};
  const auto read = ReadPlainMatches(path, &*file, limits, &sink);
  std::string text;
  for (const Match& m : taken->fresh()) {
    text += m.id + " ";
    if (auto st = AppendJsonMap(*m.raw, JsonLayout::kCompact, 0, &text); !st) {
      text += "error: " + st.error().message();
    }
    text += "\n";
  }
  r.outcome = Outcome(read, text);
  return r;
}

inline ReaderLimits OneThread() {
  ReaderLimits limits;
  limits.reading.threads = 1;
  return limits;
}

inline ReaderLimits InParts(unsigned threads, size_t piece) {
  ReaderLimits limits;
  limits.reading.split_bytes = 0;
  limits.reading.part_bytes = 1;
  limits.reading.threads = threads;
  limits.reading.piece_bytes = piece;
  return limits;
}

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_PARTSREADING_H_
