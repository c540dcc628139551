// The resource ID of the program's icon, shared by the resource scripts and
// the window code. The lowest icon ID of the .exe, so that Explorer shows it
// as the file's icon. Included by resource scripts too: macros only.
#ifndef FRAYMARK_WINDOW_ICON_WIN_H_
#define FRAYMARK_WINDOW_ICON_WIN_H_

#define FRAYMARK_ICON_ID 1

#endif  // FRAYMARK_WINDOW_ICON_WIN_H_
