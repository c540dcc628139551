// Start at login: registers the program so that the console watch mode
// (-watch) starts at each login of the current user. On Windows a REG_SZ
// value "FraymarkUploader" in HKCU\Software\Microsoft\Windows\CurrentVersion
// \Run. On Linux, where systemd runs the system, the enabled systemd user
// service fraymark-uploader.service under $XDG_CONFIG_HOME/systemd/user
// (else ~/.config/systemd/user), which also starts in sessions without a
// desktop; elsewhere an XDG autostart entry FraymarkUploader.desktop under
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart). Used by the main
// window's check box, on the UI thread; nothing here keeps state.
#ifndef FRAYMARK_WINDOW_AUTOSTART_H_
#define FRAYMARK_WINDOW_AUTOSTART_H_

#include <string>

#include "base/error.h"

namespace fraymark {

// The text of the window's check box on this system.
const char* AutoStartLabel();

// The start-up command of this very executable as the registration holds
// it: its full path in double quotes, a space and -watch; on Linux the
// path quoted by systemd's rules for the service's ExecStart, or by the
// Desktop Entry rules for the autostart entry's Exec (window/startentry.h).
// An error when the executable's path cannot be obtained.
Result<std::string> autoStartTarget();

// Whether the registration exists and starts this executable. Never an
// error: anything that cannot be read counts as not registered.
bool IsAutoStartEnabled();

// Registers (true) or removes (false) the start at login. Removing one that
// does not exist succeeds. Errors carry the system's own text.
Status SetAutoStart(bool enabled);

}  // namespace fraymark

#endif  // FRAYMARK_WINDOW_AUTOSTART_H_
