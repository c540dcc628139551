// The toolkit on Linux: opens a window module that lies beside the program
// (Qt 6, else GTK 3) and works it through its table of C functions
// (gui_module.h).
// Only window mode calls NewGui, so the console modes never map a toolkit's
// libraries (merely linking Qt Widgets costs some 13 MB resident).
#include <dlfcn.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"
#include "log/logfile.h"
#include "platform/sys.h"
#include "text/path.h"
#include "window/gui.h"
#include "window/gui_gtk.h"
#include "window/gui_module.h"
#include "window/gui_qt.h"

namespace fraymark {
namespace {

// The room for a module's error texts.
constexpr size_t kErrorSize = 1024;

// A Gui whose every operation calls the module's table. The callbacks of
// the window and the queued functions stay on this side of the boundary:
// the module holds only C function pointers and pointers to them. What the
// module calls back is noexcept: no exception unwinds into its frames.
class ModuleGui : public Gui {
 public:
  explicit ModuleGui(const FraymarkWindowModule& m) : m_(m) {}
  ~ModuleGui() override { m_.destroy(m_.self); }
  ModuleGui(const ModuleGui&) = delete;
  ModuleGui& operator=(const ModuleGui&) = delete;

  Status Create(const WindowDesc& desc) override {
    desc_ = desc;
    FraymarkWindowDesc c{};
    c.title = desc_.title.c_str();
    c.api_text = desc_.api_text.c_str();
    c.files_text = desc_.files_text.c_str();
    c.autostart_text = desc_.autostart_text.c_str();
    c.sync_text = desc_.sync_text.c_str();
    c.on_autostart_changed = [](void* self) noexcept {
      auto* gui = static_cast<ModuleGui*>(self);
      if (gui->desc_.on_autostart_changed) gui->desc_.on_autostart_changed();
    };
    c.on_sync_clicked = [](void* self) noexcept {
      auto* gui = static_cast<ModuleGui*>(self);
      if (gui->desc_.on_sync_clicked) gui->desc_.on_sync_clicked();
    };
    c.context = this;
    char error[kErrorSize] = "";
    if (m_.create(m_.self, &c, error, sizeof error) != 0) return Fail(error);
    return {};
  }

  bool AutoStartChecked() override {
    return m_.autostart_checked(m_.self) != 0;
  }

  void SetAutoStartChecked(bool checked) override {
    m_.set_autostart_checked(m_.self, checked ? 1 : 0);
  }

  void Post(std::function<void()> fn) override {
    auto* arg = new std::function<void()>(std::move(fn));
    m_.post(m_.self, RunTask, arg);
  }

  void AppendLog(const std::string& text) override {
    m_.append_log(m_.self, text.data(), text.size());
  }

  void ShowErrorBox(bool owned, const std::string& title,
                    const std::string& text) override {
    m_.show_error_box(m_.self, owned ? 1 : 0, title.c_str(), text.c_str());
  }

  void Run() override { m_.run(m_.self); }

 private:
  // Runs (or only frees) a function that Post queued.
  static void RunTask(void* arg, int run) noexcept {
    std::unique_ptr<std::function<void()>> fn(
        static_cast<std::function<void()>*>(arg));
    if (run != 0 && *fn) (*fn)();
  }

  FraymarkWindowModule m_;
  WindowDesc desc_;
};

}  // namespace

Result<std::unique_ptr<Gui>> OpenWindowModule(FraymarkWindowModuleOpenFn open,
                                              const GuiOptions& options) {
  FraymarkWindowModule m{};
  char error[kErrorSize] = "";
  if (open(FRAYMARK_WINDOW_MODULE_ABI, options.log_max_lines, &m, error,
           sizeof error) != 0) {
    return Fail(error);
  }
  return std::unique_ptr<Gui>(std::make_unique<ModuleGui>(m));
}

Result<std::unique_ptr<Gui>> NewGui(const GuiOptions& options) {
  auto exe = sys::ExecutablePath();
  if (!exe) return Fail(exe.error());
  const std::string dir = DirName(*exe, PathStyle::kPosix);
  // Qt where the system has it, else GTK 3, which stock desktops carry. A
  // module that loads but cannot open a window gives way to the next one
  // too (Qt without its Wayland plugin, say); when none opens, the first
  // reason of a module that loaded is told, as it names the screen's
  // problem, else where each module was looked for and why it did not load.
  std::string first_failure;
  std::string not_loaded;
  // Qt failed to start its platform in this program's previous start,
  // which the Qt module then started afresh (gui_qt.cc): the Qt module is
  // passed over, the log file says why once GTK has opened, and Qt's reason
  // is told should GTK not open either.
  std::optional<std::string> qt_failed =
      sys::GetEnv(FRAYMARK_QT_FAILED_VARIABLE);
  if (qt_failed) {
    qt_failed = std::string(AsciiTrimSpace(*qt_failed));
    ::unsetenv(FRAYMARK_QT_FAILED_VARIABLE);
    first_failure = "Qt could not start: " + *qt_failed;
  }
  for (const char* name : {FRAYMARK_QT_MODULE_NAME, FRAYMARK_GTK_MODULE_NAME}) {
    if (qt_failed && std::string_view(name) == FRAYMARK_QT_MODULE_NAME) {
      continue;
    }
    const std::string module = JoinPath({dir, name}, PathStyle::kPosix);
    // Opened once for the life of the process and never closed: the
    // window's code and the toolkit's threads stay mapped until the process
    // ends.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      if (!not_loaded.empty()) not_loaded += "; ";
      not_loaded += "the window module " + module +
                    " cannot be loaded: " + (why ? why : "unknown reason");
      continue;
    }
    auto open = reinterpret_cast<FraymarkWindowModuleOpenFn>(
        ::dlsym(handle, FRAYMARK_WINDOW_MODULE_SYMBOL));
    if (open == nullptr) {
      if (!not_loaded.empty()) not_loaded += "; ";
      not_loaded += "the window module " + module + " has no entry point " +
                    FRAYMARK_WINDOW_MODULE_SYMBOL;
      continue;
    }
    auto gui = OpenWindowModule(open, options);
    if (gui) {
      if (qt_failed) {
        WriteLogFile("the Qt window could not start (" + *qt_failed +
                     "): the program started again with the GTK window");
      }
      return gui;
    }
    if (first_failure.empty()) first_failure = gui.error().message();
  }
  return Fail(first_failure.empty() ? not_loaded : first_failure);
}

}  // namespace fraymark
