// The table rules of the direct reader: the assignments of a chunk of
// plain data and its table constructors, with the writes of each
// constructor played in the order the interpreter's code makes them, so
// that repeated keys, nils and explicit keys among positional items end as
// they do there. Only what the program uses is built: FraymarkDB's top
// level is followed just enough to tell a map from a list and to find
// "matches"; the rest is checked but not kept. "matches" is either built
// whole or streamed: each of its tables is read on its own, its "matchId"
// picked out, and only a match that the sink wants is built, from the
// table's text kept in the lexer's buffer. A streamed table whose sink
// forks may be read in parts (parts.h). Declines (throws Declined) at
// anything outside the form or near one of the interpreter's limits. Any
// thread; one chunk is read by the thread that calls ReadChunk.
#ifndef FRAYMARK_READER_TABLERULES_H_
#define FRAYMARK_READER_TABLERULES_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "reader/lexer.h"
#include "reader/luaconv.h"
#include "reader/match.h"
#include "reader/parts.h"
#include "text/value.h"

namespace fraymark::plain {

// Where streamed matches go, and what streaming has found so far.
struct Stream {
  MatchSink* sink = nullptr;
  std::shared_ptr<ValueTree> tree;  // where wanted matches are built
  const ReaderLimits* limits = nullptr;
  ReadingPlan plan;       // whether "matches" may be read in parts
  bool streamed = false;  // a "matches" table was streamed
  size_t count = 0;       // matches in the streamed table
  bool taken = false;     // the sink has taken a match
};

// What a chunk left in FraymarkDB.
struct Chunk {
  enum class Db { kNone, kList, kMap } db = Db::kNone;
  // FraymarkDB's "matches" when FraymarkDB is a map and "matches" a list
  // that was built; null otherwise.
  Value matches;
  // Streaming: FraymarkDB's "matches" is the streamed table, and a list.
  bool matches_streamed = false;
};

// Reads the chunk of `lex`, which has read nothing yet, building into
// `arena` within `budget` bytes of the conversion's estimate, and streams
// FraymarkDB's "matches" into `stream` when it is given. Throws Declined
// and ReadFailed.
Chunk ReadChunk(Lexer* lex, ValueArena* arena, const ReaderLimits& limits,
                uint64_t budget, Stream* stream = nullptr);

}  // namespace fraymark::plain

#endif  // FRAYMARK_READER_TABLERULES_H_
