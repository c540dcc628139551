// The SavedVariables reader's public face: plain data goes to the direct
// reader (plaindata.cc); everything it declines runs as Lua data in the
// interpreter (luareader.cc). Also ExtractMatches.
#include "reader/parser.h"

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

// Both readers' exception boundary.
Result<MapPtr> Guarded(const std::string& path, const ReaderLimits& limits,
                       Result<MapPtr> (*read)(const std::string&,
                                              const ReaderLimits&)) {
  try {
    return read(path, limits);
  } catch (const std::bad_alloc&) {
    return Fail(ExecutingError(path, "not enough memory"));
  } catch (const std::exception& e) {
    return Fail(ExecutingError(path, e.what()));
  }
}

}  // namespace

Result<MapPtr> ParseSavedVariables(const std::string& path) {
  return ParseSavedVariables(path, ReaderLimits());
}

Result<MapPtr> ParseSavedVariables(const std::string& path,
                                   const ReaderLimits& limits) {
  return Guarded(path, limits, Parse);
}

Result<MapPtr> ParseSavedVariablesWithLua(const std::string& path,
                                          const ReaderLimits& limits) {
  return Guarded(path, limits, ReadWithInterpreter);
}

std::vector<Match> ExtractMatches(const MapPtr& db) {
  std::vector<Match> matches;
  if (db == nullptr) return matches;
  auto it = db->find("matches");
  if (it == db->end() || it->second.kind() != Value::Kind::kList) {
    return matches;
  }
  for (const Value& element : it->second.as_list()) {
    if (element.kind() != Value::Kind::kMap) continue;
    const ValueMap& m = element.as_map();
    auto id = m.find("matchId");
    if (id == m.end() || id->second.kind() != Value::Kind::kString ||
        id->second.as_string().empty()) {
      continue;
    }
    // The match's map, sharing ownership of the whole tree.
    matches.push_back(
        Match{std::string(id->second.as_string()), MapPtr(db, &m)});
  }
  return matches;
}

}  // namespace fraymark
