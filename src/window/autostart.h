// Start at login: registers the program so that the console watch mode
// (-watch) starts at each login of the current user. On Windows a REG_SZ
// value "FraymarkUploader" in HKCU\Software\Microsoft\Windows\CurrentVersion
// \Run; elsewhere an XDG autostart entry FraymarkUploader.desktop under
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart). Used by the main
// window's check box, on the UI thread; nothing here keeps state.
#ifndef FRAYMARK_WINDOW_AUTOSTART_H_
#define FRAYMARK_WINDOW_AUTOSTART_H_

#include <string>

#include "base/error.h"

namespace fraymark {

// The text of the window's check box on this system.
const char* AutoStartLabel();

// The start-up command of this very executable: its full path in double
// quotes, a space and -watch (on Linux the path quoted by the Desktop
// Entry rules); an error when the executable's path cannot be obtained.
Result<std::string> autoStartTarget();

// Whether the registration exists and starts this executable. Never an
// error: anything that cannot be read counts as not registered.
bool IsAutoStartEnabled();

// Registers (true) or removes (false) the start at login. Removing one that
// does not exist succeeds. Errors carry the system's own text.
Status SetAutoStart(bool enabled);

}  // namespace fraymark

#endif  // FRAYMARK_WINDOW_AUTOSTART_H_
