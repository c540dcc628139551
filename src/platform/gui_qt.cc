// Placeholder until the Qt window lands.
#include "platform/gui_qt.h"

extern "C" fraymark::Gui* FraymarkNewQtGui(const fraymark::GuiOptions*,
                                           std::string* error) {
  *error = "the window is not built yet";
  return nullptr;
}
