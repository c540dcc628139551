// The dump: every match of the files as one indented JSON array.
#include "sync/dump.h"

#include <utility>

#include "platform/sys.h"
#include "reader/parser.h"
#include "text/json.h"
#include "text/quote.h"

namespace fraymark {

Status WriteDump(const std::vector<MapPtr>& maps,
                 const std::function<Status(const std::string&)>& write) {
  // Sizing every map first checks that each can be encoded (no NaN or
  // infinity), so that a failure writes nothing.
  for (const MapPtr& m : maps) {
    auto n = JsonMapSize(*m, JsonLayout::kIndented, 1);
    if (!n) return Fail(std::move(n.error()));
  }
  if (maps.empty()) return write("[]\n");
  // Pieces keep the document (45 MB for a large file) from being held
  // beside the tree it is made from.
  constexpr size_t kPiece = 1 << 20;
  std::string out = "[\n";
  out.reserve(kPiece + (64 << 10));
  for (size_t i = 0; i < maps.size(); ++i) {
    out += "  ";
    if (auto st = AppendJsonMap(*maps[i], JsonLayout::kIndented, 1, &out);
        !st) {
      return Fail(st.error());
    }
    out += i + 1 < maps.size() ? ",\n" : "\n";
    if (out.size() >= kPiece) {
      if (auto st = write(out); !st) return st;
      out.clear();
    }
  }
  out += "]\n";
  return write(out);
}

Status runDump(const std::vector<std::string>& files) {
  std::vector<MapPtr> maps;
  for (const auto& path : files) {
    auto db = ParseSavedVariables(path);
    if (!db) return Fail(db.error());
    std::vector<Match> matches = ExtractMatches(*db);
    // A failed count line is ignored.
    (void)sys::WriteStderr(EscapeControls(path + ": " +
                                          std::to_string(matches.size()) +
                                          " match(es)") +
                           "\n");
    for (auto& m : matches) maps.push_back(std::move(m.raw));
  }
  return WriteDump(maps, sys::WriteStdout);
}

}  // namespace fraymark
