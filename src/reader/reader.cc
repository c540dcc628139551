// The SavedVariables reader's public face: plain data goes to the direct
// reader (plaindata.cc); everything it declines runs as Lua data in the
// interpreter (luareader.cc). ParseSavedVariables gives the tree;
// ReadMatches streams the matches into a sink. Also ExtractMatches.
#include "reader/reader.h"

#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "platform/sys.h"
#include "reader/luareader.h"
#include "reader/plaindata.h"

namespace fraymark {
namespace {

// Plain data is read directly; the interpreter reads what the direct
// reader declines, from the start of the file.
Result<MapPtr> Parse(const std::string& path, const ReaderLimits& limits) {
  {
    Result<sys::InputFile> file = sys::InputFile::Open(path);
    if (!file) {
      return Fail(ExecutingError(path, std::move(file.error())));
    }
    if (std::optional<Result<MapPtr>> read =
            ReadPlainData(path, &*file, limits)) {
      return std::move(*read);
    }
  }
  return ReadWithInterpreter(path, limits);
}

// Both readers' exception boundary: what `read` throws becomes the file's
// error, and the sink (when there is one) forgets what it took.
template <typename T, typename Read>
Result<T> Guarded(const std::string& path, MatchSink* sink, Read read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    if (sink != nullptr) sink->Forget();
    return Fail(ExecutingError(path, "not enough memory"));
  } catch (const std::exception& e) {
    if (sink != nullptr) sink->Forget();
    return Fail(ExecutingError(path, e.what()));
  }
}

}  // namespace

Result<MapPtr> ParseSavedVariables(const std::string& path) {
  return ParseSavedVariables(path, ReaderLimits());
}

Result<MapPtr> ParseSavedVariables(const std::string& path,
                                   const ReaderLimits& limits) {
  return Guarded<MapPtr>(path, nullptr, [&] { return Parse(path, limits); });
}

Result<MapPtr> ParseSavedVariablesWithLua(const std::string& path,
                                          const ReaderLimits& limits) {
  return Guarded<MapPtr>(path, nullptr,
                         [&] { return ReadWithInterpreter(path, limits); });
}

namespace {

// The interpreter's reading of the file, its matches handed to the sink.
Result<size_t> MatchesWithLua(const std::string& path, MatchSink* sink,
                              const ReaderLimits& limits) {
  Result<MapPtr> db = ReadWithInterpreter(path, limits);
  if (!db) return Fail(std::move(db.error()));
  std::vector<Match> matches = ExtractMatches(*db);
  for (Match& m : matches) {
    if (sink->Wants(m.id)) sink->Take(std::move(m));
  }
  return matches.size();
}

Result<size_t> Matches(const std::string& path, MatchSink* sink,
                       const ReaderLimits& limits, ReaderChoice choice) {
  if (choice == ReaderChoice::kAny) {
    Result<sys::InputFile> file = sys::InputFile::Open(path);
    if (!file) {
      return Fail(ExecutingError(path, std::move(file.error())));
    }
    if (std::optional<Result<size_t>> read =
            ReadPlainMatches(path, &*file, limits, sink)) {
      return std::move(*read);
    }
  }
  return MatchesWithLua(path, sink, limits);
}

}  // namespace

Result<size_t> ReadMatches(const std::string& path, MatchSink* sink) {
  return ReadMatches(path, sink, ReaderLimits());
}

Result<size_t> ReadMatches(const std::string& path, MatchSink* sink,
                           const ReaderLimits& limits, ReaderChoice choice) {
  return Guarded<size_t>(path, sink,
                         [&] { return Matches(path, sink, limits, choice); });
}

std::vector<Match> ExtractMatches(const MapPtr& db) {
  std::vector<Match> matches;
  if (db == nullptr) return matches;
  auto it = db->find(kMatchesKey);
  if (it == db->end() || it->second.kind() != Value::Kind::kList) {
    return matches;
  }
  for (const Value& element : it->second.as_list()) {
    std::string_view id;
    if (element.kind() != Value::Kind::kMap ||
        !MatchIdOf(element.as_map(), &id)) {
      continue;
    }
    // The match's map, sharing ownership of the whole tree.
    matches.push_back(Match{std::string(id), MapPtr(db, &element.as_map())});
  }
  return matches;
}

}  // namespace fraymark
