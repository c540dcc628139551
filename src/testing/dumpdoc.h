// The dump's whole document as one string, for tests and fuzz targets that
// compare it. Test code only.
#ifndef FRAYMARK_TESTING_DUMPDOC_H_
#define FRAYMARK_TESTING_DUMPDOC_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sync/dump.h"
#include "text/value.h"

namespace fraymark::testing {

// What a DumpDocument of `maps` writes, gathered; its error when it writes
// nothing.
inline Result<std::string> EncodeDump(const std::vector<MapPtr>& maps) {
  DumpDocument dump;
  for (const MapPtr& m : maps) dump.Add(*m);
  std::string doc;
  auto st = dump.WriteTo([&doc](std::string_view piece) -> Status {
    doc += piece;
    return {};
  });
  if (!st) return Fail(std::move(st.error()));
  return doc;
}

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_DUMPDOC_H_
