// The XDG configuration folder stands for the roaming application-data
// folder of Windows, the XDG state folder for the local one.
#include "platform/appdir.h"
#include "platform/sys.h"

namespace fraymark::sys {

Result<std::string> ConfigDir() {
  if (auto xdg = GetEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    return *xdg;
  }
  if (auto home = GetEnv("HOME"); home && !home->empty()) {
    return *home + "/.config";
  }
  return Fail("neither $XDG_CONFIG_HOME nor $HOME is defined");
}

Result<std::string> LocalStateDir() {
  if (auto xdg = GetEnv("XDG_STATE_HOME"); xdg && !xdg->empty()) {
    return *xdg;
  }
  if (auto home = GetEnv("HOME"); home && !home->empty()) {
    return *home + "/.local/state";
  }
  return Fail("neither $XDG_STATE_HOME nor $HOME is defined");
}

}  // namespace fraymark::sys
