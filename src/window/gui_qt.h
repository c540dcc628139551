// The Qt window module (gui_qt.cc, built as the shared module
// libfraymark-window.so): Qt 6 Widgets behind the C interface of
// gui_module.h, whose FraymarkWindowModuleOpen it defines. The program opens
// it with dlopen in window mode only; the window tests link the same code
// directly and work it through the same interface.
#ifndef FRAYMARK_WINDOW_GUI_QT_H_
#define FRAYMARK_WINDOW_GUI_QT_H_

#include "window/gui_module.h"

// The module's file name, looked for beside the program.
#define FRAYMARK_QT_MODULE_NAME "libfraymark-window.so"

#endif  // FRAYMARK_WINDOW_GUI_QT_H_
