// The SavedVariables reader and match extraction. ParseSavedVariables reads
// one "Fraymark.lua" file as Lua 5.1 data and converts the global FraymarkDB
// into a Value tree: plain data, as the game writes it, with the direct
// reader (plaindata.h); anything else by running it as a chunk in a fresh
// interpreter without any library (luareader.h), within bounds on time,
// memory and size. Both give the same tree. ExtractMatches picks the
// recorded matches out of it. All keep no state: they may be called from
// any thread, also from several at once.
#ifndef FRAYMARK_READER_PARSER_H_
#define FRAYMARK_READER_PARSER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "reader/luaconv.h"
#include "text/value.h"

namespace fraymark {

// One recorded match: its non-empty "matchId" and the whole map of the
// match, shared by pointer with the reader's result.
struct Match {
  std::string id;
  MapPtr raw;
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

#endif  // FRAYMARK_READER_PARSER_H_
