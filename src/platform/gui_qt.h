// The entry point of the Qt window module (gui_qt.cc, built as a shared
// module of its own). The program opens the module with dlopen in window
// mode only and looks this symbol up by name; the window tests link the
// same code directly. Same compiler and flags on both sides, so C++ types
// cross the boundary as they are.
#ifndef FRAYMARK_PLATFORM_GUI_QT_H_
#define FRAYMARK_PLATFORM_GUI_QT_H_

#include <string>

#include "platform/gui.h"

// The module's file name, looked for beside the program.
#define FRAYMARK_QT_MODULE_NAME "libfraymark-window.so"
// The name of the function below, for dlsym.
#define FRAYMARK_QT_NEW_GUI_SYMBOL "FraymarkNewQtGui"

extern "C" {
// Makes the Qt toolkit (its application object included) on the calling
// thread, which becomes the UI thread. On failure gives nullptr and puts
// the reason into `*error` ("cannot connect to the display \":9\"").
fraymark::Gui* FraymarkNewQtGui(const fraymark::GuiOptions* options,
                                std::string* error);
}

#endif  // FRAYMARK_PLATFORM_GUI_QT_H_
