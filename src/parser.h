// The SavedVariables reader and match extraction. ParseSavedVariables reads
// one "Fraymark.lua" file as Lua 5.1 data and converts the global FraymarkDB
// into a Value tree: plain data, as the game writes it, with the direct
// reader (plaindata.h); anything else by running it as a chunk in a fresh
// interpreter without any library, within bounds on time, memory and size.
// Both give the same tree. ExtractMatches picks the recorded matches out of
// it. All keep no state: they may be called from any thread, also from
// several at once.
#ifndef FRAYMARK_PARSER_H_
#define FRAYMARK_PARSER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"
#include "value.h"

namespace fraymark {

// One recorded match: its non-empty "matchId" and the whole map of the
// match, shared by pointer with the reader's result.
struct Match {
  std::string id;
  MapPtr raw;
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
  // Wall-clock time for loading and running the chunk: a last resort for
  // work that the budgets above do not count (comparing long strings,
  // interning strings whose hashes collide).
  uint64_t milliseconds_base = 30'000;
  uint64_t milliseconds_per_mib = 1'000;
};

// Reads the SavedVariables file at `path` and returns FraymarkDB as a map
// of the entries the program uses: "matches" when it is a list, and nothing
// else (other entries are neither converted nor checked, so settings or
// caches beside the matches cannot fail the file). Errors: "executing <path>:
// <cause>" when the file cannot be read, does not parse, fails while it runs or
// exceeds a bound while it runs;
// "<path>: FraymarkDB global not found" when FraymarkDB is not a table;
// "<path>: FraymarkDB is not a table" when it converts to a list; and
// "<path>: FraymarkDB ..." for a table that contains itself, is nested too
// deeply or is too large to convert.
Result<MapPtr> ParseSavedVariables(const std::string& path);
Result<MapPtr> ParseSavedVariables(const std::string& path,
                                   const ReaderLimits& limits);

// The same, always through the interpreter (tests compare the readers).
Result<MapPtr> ParseSavedVariablesWithLua(const std::string& path,
                                          const ReaderLimits& limits);

// The matches of one reader result, in list order: each map element of the
// list db["matches"] whose "matchId" is a non-empty string. Other elements
// are skipped; duplicates are kept.
std::vector<Match> ExtractMatches(const MapPtr& db);

}  // namespace fraymark

#endif  // FRAYMARK_PARSER_H_
