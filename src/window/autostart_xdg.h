// Start at login on Linux, in either of its two forms: a systemd user
// service (fraymark-uploader.service in $XDG_CONFIG_HOME/systemd/user, else
// ~/.config/systemd/user, enabled by its link in default.target.wants),
// which every session of a system that runs systemd starts, Steam's Game
// Mode included; and the XDG autostart entry FraymarkUploader.desktop in
// $XDG_CONFIG_HOME/autostart, which desktop sessions start. The functions
// of window/autostart.h use the form that the system uses; these take it
// as given. UI thread only.
#ifndef FRAYMARK_WINDOW_AUTOSTART_XDG_H_
#define FRAYMARK_WINDOW_AUTOSTART_XDG_H_

#include <string>

#include "base/error.h"

namespace fraymark {

enum class LoginForm { kXdgEntry, kSystemdService };

// The systemd service where systemd runs the system (the folder
// /run/systemd/system exists, as sd_booted() tells), else the XDG entry.
LoginForm SystemLoginForm();

// Whether `exe` is registered: in the service form, a service that starts
// it with -watch and is enabled, or an XDG entry left by an older version;
// in the XDG form, the XDG entry.
bool IsAutoStartEnabledAs(LoginForm form, const std::string& exe);

// Registers `exe` in the form `form` and removes the other form, or
// (enabled false) removes both. The service takes the proxy settings and
// the XDG base folders of this process's environment along, since a user
// service does not see the desktop session's. Where a user service manager
// runs, it is told to reload its units.
Status SetAutoStartAs(LoginForm form, const std::string& exe, bool enabled);

}  // namespace fraymark

#endif  // FRAYMARK_WINDOW_AUTOSTART_XDG_H_
