// The parts of platform/sys.h that are built on its other functions, the
// same on every system.
#include "platform/sys.h"

#include "base/filename.h"

namespace fraymark::sys {

Status WriteFileAtomically(const std::string& path, const std::string& data,
                           FileAccess access) {
  const std::string tmp = TempPathFor(path);
  Status st = WriteFileSynced(tmp, data, access);
  if (st) st = ReplaceFile(tmp, path);
  if (!st) (void)RemoveFile(tmp);
  return st;
}

}  // namespace fraymark::sys
