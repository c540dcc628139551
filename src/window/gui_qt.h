// The Qt window module (gui_qt.cc, built as the shared module whose file
// name the build gives as FRAYMARK_QT_MODULE_NAME): Qt 6 Widgets behind the C
// interface of gui_module.h, whose FraymarkWindowModuleOpen it defines. The
// program opens it with dlopen in window mode only; the window tests link the
// same code directly and work it through the same interface.
#ifndef FRAYMARK_WINDOW_GUI_QT_H_
#define FRAYMARK_WINDOW_GUI_QT_H_

#include "window/gui_module.h"

#endif  // FRAYMARK_WINDOW_GUI_QT_H_
