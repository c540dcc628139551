// The folders under which the program keeps its per-user files: the roaming
// application-data folder on Windows, the XDG configuration folder on other
// systems; and for what stays on one machine (the log), the local
// application-data folder or the XDG state folder. Read the environment
// only; any thread may call them.
#ifndef FRAYMARK_PLATFORM_APPDIR_H_
#define FRAYMARK_PLATFORM_APPDIR_H_

#include <string>

#include "base/error.h"

namespace fraymark::sys {

// Windows: the value of "AppData" (any letter case), else the error
// "%AppData% is not defined". Elsewhere: $XDG_CONFIG_HOME, else
// $HOME/.config, else the error "neither $XDG_CONFIG_HOME nor $HOME is
// defined". An empty value counts as unset.
Result<std::string> ConfigDir();

// Windows: the value of "LocalAppData", else the error "%LocalAppData% is
// not defined". Elsewhere: $XDG_STATE_HOME, else $HOME/.local/state, else
// the error "neither $XDG_STATE_HOME nor $HOME is defined". An empty value
// counts as unset.
Result<std::string> LocalStateDir();

// The XDG base folders, on systems other than Windows: the folder that the
// base's variable names ($XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_STATE_HOME)
// when it is set and not empty, else its place under $HOME (.config,
// .local/share, .local/state), else the error "neither $XDG_..._HOME nor
// $HOME is defined".
enum class XdgBase { kConfig, kData, kState };
Result<std::string> XdgBaseDir(XdgBase base);

}  // namespace fraymark::sys

#endif  // FRAYMARK_PLATFORM_APPDIR_H_
