// The XDG configuration folder stands for the roaming application-data
// folder of Windows, the XDG state folder for the local one.
#include "platform/appdir.h"
#include "platform/sys.h"

namespace fraymark::sys {

Result<std::string> XdgBaseDir(XdgBase base) {
  struct Rule {
    const char* variable;
    const char* under_home;
  };
  static constexpr Rule kRules[] = {{"XDG_CONFIG_HOME", "/.config"},
                                    {"XDG_DATA_HOME", "/.local/share"},
                                    {"XDG_STATE_HOME", "/.local/state"}};
  const Rule& rule = kRules[static_cast<int>(base)];
  if (auto xdg = GetEnv(rule.variable); xdg && !xdg->empty()) return *xdg;
  if (auto home = GetEnv("HOME"); home && !home->empty()) {
    return *home + rule.under_home;
  }
  return Fail(std::string("neither $") + rule.variable +
              " nor $HOME is defined");
}

Result<std::string> ConfigDir() { return XdgBaseDir(XdgBase::kConfig); }

Result<std::string> LocalStateDir() { return XdgBaseDir(XdgBase::kState); }

}  // namespace fraymark::sys
