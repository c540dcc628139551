// The SavedVariables reader and match extraction. ParseSavedVariables reads
// one "Fraymark.lua" file as Lua 5.1 data and converts the global FraymarkDB
// into a Value tree: plain data, as the game writes it, with the direct
// reader (plaindata.h); anything else by running it as a chunk in a fresh
// interpreter without any library (luareader.h), within bounds on time,
// memory and size. Both give the same tree. ExtractMatches picks the
// recorded matches out of it. All keep no state: they may be called from
// any thread, also from several at once.
#ifndef FRAYMARK_READER_READER_H_
#define FRAYMARK_READER_READER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "reader/luaconv.h"
#include "reader/match.h"
#include "text/value.h"

namespace fraymark {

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

// Which reader reads a file: the direct reader where it can and the
// interpreter where it cannot (kAny), or the interpreter alone (kLua), which
// tests compare the other against.
enum class ReaderChoice { kAny, kLua };

// Reads the matches of the SavedVariables file at `path` and returns how
// many it holds: the matches ExtractMatches gives for what
// ParseSavedVariables reads. Only the ones `sink` wants are built, and
// handed to it in list order; the others are counted. Plain data is read
// as it streams in, so a pass costs a read of the file and what is wanted.
// Errors are ParseSavedVariables' own; on an error the sink has forgotten
// whatever it took.
Result<size_t> ReadMatches(const std::string& path, MatchSink* sink);
Result<size_t> ReadMatches(const std::string& path, MatchSink* sink,
                           const ReaderLimits& limits,
                           ReaderChoice choice = ReaderChoice::kAny);

// The matches of one reader result, in list order: each map element of the
// list db["matches"] whose "matchId" is a non-empty string. Other elements
// are skipped; duplicates are kept.
std::vector<Match> ExtractMatches(const MapPtr& db);

}  // namespace fraymark

#endif  // FRAYMARK_READER_READER_H_
