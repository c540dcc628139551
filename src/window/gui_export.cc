// The module's side of the window module boundary: a toolkit's Gui behind
// the table of C functions. Built into each window module (and the window
// tests), never into the program.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "window/gui.h"
#include "window/gui_module.h"

namespace fraymark {
namespace {

// The functions of the table are noexcept: an exception that escaped
// into the program would unwind through another C++ runtime's frames, so
// it ends the process here instead.

// A queued C task as a C++ function: run once, or dropped unrun, in which
// case the program is told so that it can free what it gave.
class Task {
 public:
  Task(FraymarkWindowTask fn, void* arg) : fn_(fn), arg_(arg) {}
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (fn_ != nullptr) fn_(arg_, 0);
  }

  void Run() {
    FraymarkWindowTask fn = std::exchange(fn_, nullptr);
    if (fn != nullptr) fn(arg_, 1);
  }

 private:
  FraymarkWindowTask fn_;
  void* arg_;
};

Gui* Self(void* self) { return static_cast<Gui*>(self); }

int Create(void* self, const FraymarkWindowDesc* desc, char* error,
           size_t error_size) noexcept {
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  WindowDesc d;
  d.title = text(desc->title);
  d.api_text = text(desc->api_text);
  d.files_text = text(desc->files_text);
  d.autostart_text = text(desc->autostart_text);
  d.sync_text = text(desc->sync_text);
  void* context = desc->context;
  if (FraymarkWindowCallback f = desc->on_autostart_changed) {
    d.on_autostart_changed = [f, context] { f(context); };
  }
  if (FraymarkWindowCallback f = desc->on_sync_clicked) {
    d.on_sync_clicked = [f, context] { f(context); };
  }
  Status made = Self(self)->Create(d);
  if (made) return 0;
  WriteModuleError(made.error().message(), error, error_size);
  return 1;
}

int AutoStartChecked(void* self) noexcept {
  return Self(self)->AutoStartChecked() ? 1 : 0;
}

void SetAutoStartChecked(void* self, int checked) noexcept {
  Self(self)->SetAutoStartChecked(checked != 0);
}

void Post(void* self, FraymarkWindowTask fn, void* arg) noexcept {
  auto task = std::make_shared<Task>(fn, arg);
  Self(self)->Post([task] { task->Run(); });
}

void AppendLog(void* self, const char* text, size_t size) noexcept {
  Self(self)->AppendLog(std::string(text, size));
}

void ShowErrorBox(void* self, int owned, const char* title,
                  const char* text) noexcept {
  Self(self)->ShowErrorBox(owned != 0, title ? title : "", text ? text : "");
}

void Run(void* self) noexcept { Self(self)->Run(); }

void Destroy(void* self) noexcept { delete Self(self); }

}  // namespace

void WriteModuleError(const std::string& text, char* error, size_t error_size) {
  if (error == nullptr || error_size == 0) return;
  const size_t n = std::min(text.size(), error_size - 1);
  std::memcpy(error, text.data(), n);
  error[n] = '\0';
}

int OpenModuleToolkit(int abi, int log_max_lines, FraymarkWindowModule* module,
                      char* error, size_t error_size,
                      bool (*start)(std::string* why),
                      std::unique_ptr<Gui> (*make)(const GuiOptions& options)) {
  if (abi != FRAYMARK_WINDOW_MODULE_ABI) {
    WriteModuleError("the window module speaks version " +
                         std::to_string(FRAYMARK_WINDOW_MODULE_ABI) +
                         " of its interface, not " + std::to_string(abi),
                     error, error_size);
    return 1;
  }
  std::string why;
  if (!start(&why)) {
    WriteModuleError(why, error, error_size);
    return 1;
  }
  GuiOptions options;
  options.log_max_lines = log_max_lines;
  ExportGui(make(options), module);
  return 0;
}

void ExportGui(std::unique_ptr<Gui> gui, FraymarkWindowModule* out) {
  out->self = gui.release();
  out->create = Create;
  out->autostart_checked = AutoStartChecked;
  out->set_autostart_checked = SetAutoStartChecked;
  out->post = Post;
  out->append_log = AppendLog;
  out->show_error_box = ShowErrorBox;
  out->run = Run;
  out->destroy = Destroy;
}

}  // namespace fraymark
