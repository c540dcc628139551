// The boundary between the program and a window module (a toolkit built as
// a shared library of its own, opened with dlopen in window mode only).
// The portable program links the C++ runtime statically while a module uses
// the system's, through its toolkit: two runtimes that share nothing but
// the C library. So nothing of C++ crosses: the interface is C, with
// function pointers, NUL-terminated UTF-8 texts and context pointers.
//
// A module exports FraymarkWindowModuleOpen; ExportGui (gui_export.cc,
// built into each module) turns its toolkit's Gui into the table of C
// functions, and OpenWindowModule (gui_posix.cc, in the program) turns the
// table back into a Gui. Threads: as gui.h says of the Gui; `post` alone may
// be called from any thread.
#ifndef FRAYMARK_WINDOW_GUI_MODULE_H_
#define FRAYMARK_WINDOW_GUI_MODULE_H_

#include <stddef.h>

#ifdef __cplusplus
#include <memory>

#include "base/error.h"
#include "window/gui.h"
#endif

// The version of the table below; a module answers only the one it knows.
#define FRAYMARK_WINDOW_MODULE_ABI 1
// The name of the entry point, for dlsym.
#define FRAYMARK_WINDOW_MODULE_SYMBOL "FraymarkWindowModuleOpen"
// Set by the Qt module when Qt could not start its platform and the module
// started the program afresh (Qt would have ended the process): its value
// is Qt's message, and the program then opens the next module instead.
#define FRAYMARK_QT_FAILED_VARIABLE "FRAYMARK_QT_FAILED"

#ifdef __cplusplus
extern "C" {
#endif

// A callback into the program with the context it gave.
typedef void (*FraymarkWindowCallback)(void* context);

// A function queued for the UI thread: the module calls it once, with
// `run` 1 to run it, or with `run` 0 when it drops it unrun (the toolkit
// is destroyed first), so that the program can free `arg` either way.
typedef void (*FraymarkWindowTask)(void* arg, int run);

// WindowDesc (gui.h) in C. The module copies the texts before `create`
// returns; the callbacks run on the UI thread with `context`.
typedef struct FraymarkWindowDesc {
  const char* title;
  const char* api_text;
  const char* files_text;
  const char* autostart_text;
  const char* sync_text;
  FraymarkWindowCallback on_autostart_changed;
  FraymarkWindowCallback on_sync_clicked;
  void* context;
} FraymarkWindowDesc;

// One toolkit instance: `self` and the operations of a Gui (gui.h), which
// each take it first. An operation that can fail returns 0 on success, else
// nonzero with the reason written into `error` (NUL-terminated, cut to
// `error_size` bytes). `destroy` ends the instance.
typedef struct FraymarkWindowModule {
  void* self;
  int (*create)(void* self, const FraymarkWindowDesc* desc, char* error,
                size_t error_size);
  int (*autostart_checked)(void* self);
  void (*set_autostart_checked)(void* self, int checked);
  void (*post)(void* self, FraymarkWindowTask task, void* arg);
  void (*append_log)(void* self, const char* text, size_t size);
  void (*show_error_box)(void* self, int owned, const char* title,
                         const char* text);
  void (*run)(void* self);
  void (*destroy)(void* self);
} FraymarkWindowModule;

// Makes the module's toolkit on the calling thread, which becomes the UI
// thread, and fills *module; `log_max_lines` is GuiOptions'. 0 on success;
// otherwise the reason in `error` ("cannot connect to the display ...").
typedef int (*FraymarkWindowModuleOpenFn)(int abi, int log_max_lines,
                                          FraymarkWindowModule* module,
                                          char* error, size_t error_size);
int FraymarkWindowModuleOpen(int abi, int log_max_lines,
                             FraymarkWindowModule* module, char* error,
                             size_t error_size);

#ifdef __cplusplus
}  // extern "C"

namespace fraymark {

// Module side: hands `gui` over through `out`; out->destroy destroys it.
void ExportGui(std::unique_ptr<Gui> gui, FraymarkWindowModule* out);

// Module side: the body of a module's FraymarkWindowModuleOpen. Answers
// only this version of the interface, starts the toolkit with `start`
// (false, with the reason in `why`, when there is no screen), then hands
// over the Gui that `make` gives for the options.
int OpenModuleToolkit(int abi, int log_max_lines, FraymarkWindowModule* module,
                      char* error, size_t error_size,
                      bool (*start)(std::string* why),
                      std::unique_ptr<Gui> (*make)(const GuiOptions& options));

// Writes `text` into `error` as the C interface does: cut to fit, with its
// NUL. Module side.
void WriteModuleError(const std::string& text, char* error, size_t error_size);

// Program side: a Gui that works through the table that `open` fills, or
// the module's reason when it cannot make one.
Result<std::unique_ptr<Gui>> OpenWindowModule(FraymarkWindowModuleOpenFn open,
                                              const GuiOptions& options);

}  // namespace fraymark
#endif

#endif  // FRAYMARK_WINDOW_GUI_MODULE_H_
