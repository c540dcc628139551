// The toolkit on Linux: opens the Qt window module that lies beside the
// program. Only window mode calls NewGui, so the console modes never map
// Qt's libraries (merely linking Qt Widgets costs some 13 MB resident).
#include <dlfcn.h>

#include <memory>
#include <string>

#include "path.h"
#include "platform/gui.h"
#include "platform/gui_qt.h"
#include "platform/sys.h"

namespace fraymark {

Result<std::unique_ptr<Gui>> NewGui(const GuiOptions& options) {
  auto exe = sys::ExecutablePath();
  if (!exe) return Fail(exe.error());
  const std::string module =
      JoinPath({DirName(*exe, PathStyle::kPosix), FRAYMARK_QT_MODULE_NAME},
               PathStyle::kPosix);
  // Opened once for the life of the process and never closed: the window's
  // code and Qt's threads stay mapped until the process ends.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return Fail("the window module " + module + " cannot be loaded: " +
                (why ? why : "unknown reason"));
  }
  auto make = reinterpret_cast<decltype(&FraymarkNewQtGui)>(
      ::dlsym(handle, FRAYMARK_QT_NEW_GUI_SYMBOL));
  if (make == nullptr) {
    return Fail("the window module " + module + " has no entry point " +
                FRAYMARK_QT_NEW_GUI_SYMBOL);
  }
  std::string error;
  Gui* gui = make(&options, &error);
  if (gui == nullptr) return Fail(error);
  return std::unique_ptr<Gui>(gui);
}

}  // namespace fraymark
