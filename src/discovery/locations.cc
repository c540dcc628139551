/*
 * Asks the platform for the program's folders once and joins file names to them on demand, so a
 * folder's failure passes unchanged into each path built from it.
 */
#include "discovery/locations.h"

#include "base/filename.h"
#include "platform/appdir.h"
#include "platform/sys.h"

namespace fraymark {
namespace {

Result<std::string> Within(const Result<std::string>& dir, const char* name,
                           PathStyle style) {
  if (!dir) return Fail(dir.error());
  return JoinPath({*dir, name}, style);
}

}  // namespace

Result<std::string> Locations::StateFile() const {
  return Within(state_dir, kStateFileName, style);
}

Result<std::string> Locations::SyncLock() const {
  return Within(state_dir, kSyncLockName, style);
}

Result<std::string> Locations::LogFile() const {
  return Within(log_dir, kLogFileName, style);
}

Locations SystemLocations() {
  Locations where;
  where.style = NativePathStyle();
  // On failure exe_path stays empty and the reason is dropped, unlike for the two folders.
  if (auto exe = sys::ExecutablePath()) where.exe_path = *exe;
  where.state_dir = Within(sys::ConfigDir(), kProgramFolderName, where.style);
  where.log_dir = Within(sys::LocalStateDir(), kProgramFolderName, where.style);
  return where;
}

}  // namespace fraymark
