// Rules that both SavedVariables readers (the interpreter and the direct
// reader of plain data) share for turning Lua data into Values, and the
// texts of their errors, so that the two give the same tree or the same
// error for the same file. Pure functions and constants; any thread.
#ifndef FRAYMARK_READER_LUACONV_H_
#define FRAYMARK_READER_LUACONV_H_

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "text/value.h"

namespace fraymark {

// How the direct reader reads a file: a reader whose sink forks (the
// dump's, the pass's) reads a "matches" table of at least split_bytes in
// parts of at least part_bytes, each on a thread of its own, on up to
// `threads` threads in all (0: one per processor, up to 8), each
// reading piece_bytes at a time (0: the reader's own sizes). Tests lower
// them to read small files in many parts and pieces.
struct ReadingKnobs {
  uint64_t split_bytes = uint64_t{4} << 20;
  uint64_t part_bytes = uint64_t{1} << 20;
  unsigned threads = 0;
  size_t piece_bytes = 0;
};

// Bounds on one file read, so that a hostile or corrupt file can neither
// hang the reader nor exhaust the machine. Each budget is a fixed base plus
// a share per byte of the file, so a large real file always gets more room
// than a small hostile one. The defaults are far above what any real file
// needs; tests lower them to reach them quickly.
struct ReaderLimits {
  // Lua VM instructions that the chunk may execute.
  uint64_t instructions_base = 100'000'000;
  uint64_t instructions_per_byte = 16;
  // Bytes the interpreter may hold at once.
  uint64_t memory_base = uint64_t{512} << 20;
  uint64_t memory_per_byte = 8;
  // Bytes the interpreter may allocate over the whole read (bounds the work
  // of copying, such as concatenating long strings in a loop).
  uint64_t allocated_base = uint64_t{4} << 30;
  uint64_t allocated_per_byte = 32;
  // Estimated bytes of the converted Value tree (list slots, map entries,
  // string bytes); a table referenced many times counts each time.
  uint64_t convert_base = uint64_t{256} << 20;
  uint64_t convert_per_byte = 16;
  // Levels of nested tables in FraymarkDB (FraymarkDB itself is level 1).
  int max_depth = 1000;
  // Wall-clock time for loading, running and converting: a last resort for
  // work that the budgets above do not count (comparing long strings,
  // interning strings whose hashes collide, copying a growing list of
  // varargs on every call). Real files need well under a second even at
  // 48 MB, so a small hostile file blocks a pass for a few seconds at most.
  uint64_t milliseconds_base = 3'000;
  uint64_t milliseconds_per_mib = 1'000;
  // How the direct reader shares a large file out among threads.
  ReadingKnobs reading;
};

// Positional keys of a table are the whole numbers from 1 up to this one.
constexpr double kMaxPositionalKey = 67108863.0;

// The entry of FraymarkDB that holds the matches: of FraymarkDB, only its
// top level (to tell a map from a list) and this list are converted.
constexpr std::string_view kMatchesKey = "matches";

// Bytes charged against the conversion budget per item, before anything
// is allocated: a table, a list slot, a map entry (plus its key's bytes).
// A string costs its bytes.
constexpr uint64_t kContainerCost = 64;
constexpr uint64_t kSlotCost = 40;
constexpr uint64_t kEntryCost = 104;

// A Lua number as a Value: whole numbers below 10^15 in magnitude are
// integers (for them the cast is exact, and -0 becomes 0); everything else,
// NaN and the infinities included, stays a float.
inline Value LuaNumberValue(double d) {
  if (std::fabs(d) < 1e15) {
    const auto i = static_cast<int64_t>(d);
    if (static_cast<double>(i) == d) return Value::Int(i);
  }
  return Value::Float(d);
}

// base + per_byte * size, saturating instead of wrapping for absurd sizes.
inline uint64_t ReaderBudget(uint64_t base, uint64_t per_byte, uint64_t size) {
  if (per_byte != 0 && size > (UINT64_MAX - base) / per_byte) {
    return UINT64_MAX;
  }
  return base + per_byte * size;
}

// When a read of a file of `size` bytes that starts now must end.
inline std::chrono::steady_clock::time_point ReaderDeadline(
    const ReaderLimits& limits, uint64_t size) {
  const uint64_t millis = ReaderBudget(limits.milliseconds_base,
                                       limits.milliseconds_per_mib, size >> 20);
  return std::chrono::steady_clock::now() +
         std::chrono::milliseconds(static_cast<int64_t>(
             std::min<uint64_t>(millis, uint64_t{1} << 40)));
}

// "executing <path>: <cause>": the file could not be read, did not parse,
// failed while it ran, exceeded a bound or changed while it was read.
inline Error ExecutingError(const std::string& path, Error cause) {
  return Error::Wrap("executing " + path, std::move(cause));
}
inline Error ExecutingError(const std::string& path, std::string cause) {
  return ExecutingError(path, Error(std::move(cause)));
}

// The cause of a read that ran past its deadline (ReaderDeadline).
inline constexpr std::string_view kTimeLimitExceeded = "time limit exceeded";

// The cause of a read that another program (the game, saving) wrote to
// meanwhile.
inline constexpr std::string_view kChangedWhileRead =
    "the file changed while it was read";

// What is wrong with FraymarkDB itself.
enum class DbFault {
  kNotFound,
  kNotATable,
  kContainsItself,
  kTooDeep,
  kTooLarge
};

// "<path>: FraymarkDB ...": "global not found", "is not a table",
// "contains a table that contains itself", "is nested more than
// <max_depth> levels deep", "is too large to convert".
inline Error DbError(const std::string& path, DbFault fault,
                     int max_depth = 0) {
  std::string what;
  switch (fault) {
    case DbFault::kNotFound:
      what = "global not found";
      break;
    case DbFault::kNotATable:
      what = "is not a table";
      break;
    case DbFault::kContainsItself:
      what = "contains a table that contains itself";
      break;
    case DbFault::kTooDeep:
      what =
          "is nested more than " + std::to_string(max_depth) + " levels deep";
      break;
    case DbFault::kTooLarge:
      what = "is too large to convert";
      break;
  }
  return Error(path + ": FraymarkDB " + what);
}

// A converted FraymarkDB and the arena that holds it; a MapPtr to the root
// shares ownership of the whole.
struct ValueTree {
  ValueArena arena;
  const ValueMap* root = nullptr;
};

}  // namespace fraymark

#endif  // FRAYMARK_READER_LUACONV_H_
