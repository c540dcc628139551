// The roaming application-data folder, as the environment names it.
#include "platform/appdir.h"
#include "platform/sys.h"

namespace fraymark::sys {

Result<std::string> ConfigDir() {
  // GetEnv matches the name without regard to letter case on Windows.
  auto dir = GetEnv("AppData");
  if (!dir || dir->empty()) return Fail("%AppData% is not defined");
  return *dir;
}

}  // namespace fraymark::sys
