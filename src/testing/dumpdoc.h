// The dump's whole document as one string, for tests and fuzz targets that
// compare it. Test code only.
#ifndef FRAYMARK_TESTING_DUMPDOC_H_
#define FRAYMARK_TESTING_DUMPDOC_H_

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sync/dump.h"
#include "text/value.h"

namespace fraymark::testing {

// What WriteDump writes, gathered; its error when it writes nothing.
inline Result<std::string> EncodeDump(const std::vector<MapPtr>& maps) {
  std::string doc;
  auto st = WriteDump(maps, [&doc](const std::string& piece) -> Status {
    doc += piece;
    return {};
  });
  if (!st) return Fail(std::move(st.error()));
  return doc;
}

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_DUMPDOC_H_
