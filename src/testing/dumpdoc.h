// The dump's whole document as one string, for tests and fuzz targets that
// compare it. Test code only.
#ifndef FRAYMARK_TESTING_DUMPDOC_H_
#define FRAYMARK_TESTING_DUMPDOC_H_

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sync/dump.h"
#include "text/json.h"
#include "text/value.h"

namespace fraymark::testing {

// The dump's document of `maps`, written out by its definition with the
// JSON writer alone (independent of DumpDocument, which tests compare with
// it); the writer's error when a map cannot be encoded.
inline Result<std::string> EncodeDump(const std::vector<MapPtr>& maps) {
  if (maps.empty()) return std::string("[]\n");
  std::string doc = "[\n";
  for (size_t i = 0; i < maps.size(); ++i) {
    doc += "  ";
    if (auto st = AppendJsonMap(*maps[i], JsonLayout::kIndented, 1, &doc);
        !st) {
      return Fail(std::move(st.error()));
    }
    doc += i + 1 < maps.size() ? ",\n" : "\n";
  }
  return doc + "]\n";
}

// What a DumpDocument writes, gathered; its error when it writes nothing.
inline Result<std::string> DocumentText(const DumpDocument& dump) {
  std::string doc;
  int calls = 0;
  auto st = dump.WriteTo(
      [&doc, &calls](std::span<const std::string_view> pieces) -> Status {
        ++calls;
        for (std::string_view piece : pieces) doc += piece;
        return {};
      });
  // The document goes out in one piece or not at all.
  if (calls > 1)
    return Fail("the document was written in " + std::to_string(calls) +
                " calls");
  if (!st) return Fail(std::move(st.error()));
  return doc;
}

// The same for a DumpDocument of `maps`.
inline Result<std::string> WrittenDump(const std::vector<MapPtr>& maps) {
  DumpDocument dump;
  for (const MapPtr& m : maps) dump.Add(*m);
  return DocumentText(dump);
}

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_DUMPDOC_H_
