// The resource ID of the program's icon, for icon_win.rc: the lowest icon
// ID of the .exe, so that Explorer shows it as the file's icon. Included by
// a resource script: macros only.
#ifndef FRAYMARK_WINDOW_ICON_WIN_H_
#define FRAYMARK_WINDOW_ICON_WIN_H_

#define FRAYMARK_ICON_ID 1

#endif  // FRAYMARK_WINDOW_ICON_WIN_H_
