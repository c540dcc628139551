// The GTK 3 window module (gui_gtk.cc, built as the shared module whose
// file name the build gives as FRAYMARK_GTK_MODULE_NAME): GTK 3 behind the C
// interface of gui_module.h, whose FraymarkWindowModuleOpen it defines. The
// program opens it with dlopen in window mode when the Qt module cannot be
// loaded; its window tests link the same code directly and work it through the
// same interface.
#ifndef FRAYMARK_WINDOW_GUI_GTK_H_
#define FRAYMARK_WINDOW_GUI_GTK_H_

#include "window/gui_module.h"

#endif  // FRAYMARK_WINDOW_GUI_GTK_H_
