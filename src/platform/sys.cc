// The parts of platform/sys.h that are built on its other functions, the
// same on every system.
#include "platform/sys.h"

#include "base/filename.h"

namespace fraymark::sys {

Result<std::string> ReadFileAtMost(const std::string& path, size_t max_bytes) {
  auto file = InputFile::Open(path);
  if (!file) return Fail(file.error());
  auto too_large = [&] {
    return Fail("read " + path + ": larger than " + std::to_string(max_bytes) +
                " bytes");
  };
  if (file->size() > max_bytes) return too_large();
  // Room for the file as it was opened and one byte more; a file that grew
  // since then is read on up to one byte past the bound, so that it is
  // caught too.
  std::string text(static_cast<size_t>(file->size()) + 1, '\0');
  size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (got > max_bytes) return too_large();
      text.resize(max_bytes + 1);
    }
    auto n = file->Read(text.data() + got, text.size() - got);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    got += *n;
  }
  text.resize(got);
  return text;
}

Status WriteFileAtomically(const std::string& path, const std::string& data,
                           FileAccess access) {
  const std::string tmp = TempPathFor(path);
  Status st = WriteFileSynced(tmp, data, access);
  if (st) st = ReplaceFile(tmp, path);
  if (!st) (void)RemoveFile(tmp);
  return st;
}

}  // namespace fraymark::sys
