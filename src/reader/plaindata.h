// The direct reader of SavedVariables files: reads the plain data that the
// game writes (assignments of literal values and table constructors to
// global names) without an interpreter, streaming the file in pieces, and
// gives exactly the tree, or the error, that running the file in the
// interpreter and converting FraymarkDB gives; or, streaming its matches,
// exactly the matches that ExtractMatches takes from that tree. Whatever is
// not in that form (or would take it past one of its bounds) it declines,
// and the caller runs the interpreter instead. Keeps no state; any thread,
// several at once. A read whose sink forks may read a large file's matches
// on threads of its own, all joined before it returns.
#ifndef FRAYMARK_READER_PLAINDATA_H_
#define FRAYMARK_READER_PLAINDATA_H_

#include <optional>
#include <string>

#include "base/error.h"
#include "platform/sys.h"
#include "reader/luaconv.h"
#include "reader/match.h"
#include "text/value.h"

namespace fraymark {

// Reads `file`, opened at `path` with nothing read from it yet. nullopt:
// declined, the file is not plain data (or exceeds a bound); part of it may
// have been read. Otherwise the result ParseSavedVariables gives: the map
// of FraymarkDB's used entries, or "<path>: FraymarkDB global not found",
// "<path>: FraymarkDB is not a table", or "executing <path>: ..." when the
// file cannot be read or changed while it was read.
std::optional<Result<MapPtr>> ReadPlainData(const std::string& path,
                                            sys::InputFile* file,
                                            const ReaderLimits& limits);

// Reads the matches of `file`, opened at `path` with nothing read from it
// yet, as ReadMatches does (reader.h): counts them, and hands the ones
// `sink` wants to it, in list order. nullopt: declined. On a decline or an
// error the sink has forgotten whatever it took. May throw std::bad_alloc:
// the caller is the exception boundary, and makes the sink forget.
std::optional<Result<size_t>> ReadPlainMatches(const std::string& path,
                                               sys::InputFile* file,
                                               const ReaderLimits& limits,
                                               MatchSink* sink);

}  // namespace fraymark

#endif  // FRAYMARK_READER_PLAINDATA_H_
