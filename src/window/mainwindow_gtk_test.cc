// The main window over the GTK module: the tests every module must pass,
// over the GTK driver of gui_gtk_test.cc.
#include "window/mainwindow_ui_test.h"
