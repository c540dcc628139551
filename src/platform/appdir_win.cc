// The roaming and the local application-data folders, as the environment
// names them.
#include "platform/appdir.h"
#include "platform/sys.h"

namespace fraymark::sys {

Result<std::string> ConfigDir() {
  // GetEnv matches the name without regard to letter case on Windows.
  auto dir = GetEnv("AppData");
  if (!dir || dir->empty()) return Fail("%AppData% is not defined");
  return *dir;
}

Result<std::string> LocalStateDir() {
  auto dir = GetEnv("LocalAppData");
  if (!dir || dir->empty()) return Fail("%LocalAppData% is not defined");
  return *dir;
}

}  // namespace fraymark::sys
