// The direct reader's entry points: a file read by the table rules
// (tablerules.h) over the lexer (lexer.h), its matches streamed and, in a
// large file, read in parts (parts.h), with every fault of those units
// turned into the reader's answer: declined, or the file's error.
#include "reader/plaindata.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "reader/lexer.h"
#include "reader/luaconv.h"
#include "reader/parts.h"
#include "reader/tablerules.h"

namespace fraymark {
namespace {

// Reads the whole file with the table rules over `arena` (streaming into
// `stream` when it is given) and gives what `finish` makes of the chunk,
// or the file's error: changed while it was read, FraymarkDB missing or a
// list. nullopt: declined. The sink may hold matches when this declines
// or fails.
template <typename T, typename Finish>
std::optional<Result<T>> ReadFile(const std::string& path, sys::InputFile* file,
                                  const ReaderLimits& limits, ValueArena* arena,
                                  plain::Stream* stream, Finish finish) {
  const uint64_t size = file->size();
  try {
    const plain::ReadingPlan plan = plain::PlanReading(
        limits, size, stream != nullptr && stream->sink->Forks(),
        stream == nullptr || stream->sink->WantsAll());
    if (stream != nullptr) stream->plan = plan;
    plain::Lexer lex(file, ReaderDeadline(limits, size), plan.read_ahead,
                     plan.piece);
    plain::Chunk chunk = plain::ReadChunk(
        &lex, arena, limits,
        ReaderBudget(limits.convert_base, limits.convert_per_byte, size),
        stream);
    // Another program wrote to the file while it was read: the text may
    // join parts of two versions, so none of it is used.
    if (lex.Changed()) {
      return Result<T>(
          Fail(ExecutingError(path, std::string(kChangedWhileRead))));
    }
    switch (chunk.db) {
      case plain::Chunk::Db::kNone:
        return Result<T>(Fail(DbError(path, DbFault::kNotFound)));
      case plain::Chunk::Db::kList:
        return Result<T>(Fail(DbError(path, DbFault::kNotATable)));
      case plain::Chunk::Db::kMap:
        break;
    }
    return Result<T>(finish(&chunk));
  } catch (const plain::Declined&) {
    return std::nullopt;
  } catch (plain::ReadFailed& failed) {
    return Result<T>(Fail(ExecutingError(path, std::move(failed.error))));
  }
}

}  // namespace

std::optional<Result<MapPtr>> ReadPlainData(const std::string& path,
                                            sys::InputFile* file,
                                            const ReaderLimits& limits) {
  auto tree = std::make_shared<ValueTree>();
  return ReadFile<MapPtr>(
      path, file, limits, &tree->arena, nullptr, [&tree](plain::Chunk* chunk) {
        ValueMap::value_type entry;
        size_t n = 0;
        if (chunk->matches.kind() == Value::Kind::kList) {
          entry = {tree->arena.Key(kMatchesKey), std::move(chunk->matches)};
          n = 1;
        }
        tree->root = tree->arena.NewMap(&entry, nullptr, n);
        return MapPtr(tree, tree->root);
      });
}

std::optional<Result<size_t>> ReadPlainMatches(const std::string& path,
                                               sys::InputFile* file,
                                               const ReaderLimits& limits,
                                               MatchSink* sink) {
  plain::Stream stream;
  stream.sink = sink;
  stream.tree = std::make_shared<ValueTree>();
  stream.limits = &limits;
  std::optional<Result<size_t>> read = ReadFile<size_t>(
      path, file, limits, &stream.tree->arena, &stream,
      [&stream](plain::Chunk* chunk) {
        return chunk->matches_streamed ? stream.count : size_t{0};
      });
  if (stream.taken && (!read || !*read || **read == 0)) sink->Forget();
  return read;
}

}  // namespace fraymark
