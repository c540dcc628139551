// Placeholder until the Win32 window lands.
#include "platform/gui.h"

namespace fraymark {

Result<std::unique_ptr<Gui>> NewGui(const GuiOptions&) {
  return Fail("the window is not built yet");
}

}  // namespace fraymark
