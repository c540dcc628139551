// The main window of window mode, apart from any toolkit: the texts, the
// start-up order, the log sink, the background thread and the handlers of
// the check box and the "Sync now" button. It drives a Gui (window/gui.h)
// and reaches start at login, the sync pass, the watcher and new threads
// through WindowEnv, so that tests run it with fakes.
//
// runGUI and MainWindow run on the UI thread; the log sink that Open
// installs may be called from any thread.
#ifndef FRAYMARK_WINDOW_MAINWINDOW_H_
#define FRAYMARK_WINDOW_MAINWINDOW_H_

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "discovery/config.h"
#include "sync/upload.h"
#include "window/gui.h"

namespace fraymark {

// What the window reaches outside itself.
struct WindowEnv {
  Gui* gui = nullptr;
  // Start at login: whether it is registered, and registering or removing.
  std::function<bool()> autostart_enabled;
  std::function<Status(bool)> set_autostart;
  const char* autostart_label = "";
  // One sync pass (doSync with the client and the files); any thread.
  std::function<void()> sync;
  // Watches the files and runs `on_change` after each burst of changes
  // (Watch with a debounce of 2 s); returns only on failure or at the end.
  std::function<Status(std::function<void()> on_change)> watch;
  // Runs `fn` on a new thread of its own.
  std::function<void(std::function<void()> fn)> start_thread;
  // The local time now.
  std::function<std::tm()> local_now;
};

// The texts of the window.
std::string WindowTitle();
std::string ApiLabel(const Config& cfg);
std::string FilesLabel(size_t file_count);

// A log line of the window: "HH:MM:SS", two spaces and the message.
std::string WindowLogLine(const std::tm& local, std::string_view message);

// The window's logic, apart from any toolkit. It keeps copies of the
// configuration and the file list, and what it starts on other threads
// holds copies of what it uses, so that the window may go away before
// them. UI thread, but for what it starts.
class MainWindow {
 public:
  MainWindow(WindowEnv env, const Config& cfg,
             const std::vector<std::string>& files, bool has_client);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window, sets the check box from the stored setting (no
  // write, no log line), sends logf to the log box and starts the
  // background thread. When the window cannot be created, shows the error
  // in a box without owner and returns the error; then nothing was logged
  // or started.
  Status Open();

  // The handlers, as the toolkit raises them.
  void OnAutoStartChanged();
  void OnSyncClicked();

 private:
  WindowEnv env_;
  const Config cfg_;
  const std::vector<std::string> files_;
  bool has_client_;
  bool suppress_autostart_ = true;
};

// Window mode: shows the window and runs it until the user closes it. When
// the window cannot be created, the reason is shown in a box (or, without
// any screen, written to standard error) and it returns at once.
// The passes share `client` (null: debug-only mode) with the window; each
// holds its own copy of `where` and `files`.
void runGUI(const Config& cfg, const Locations& where,
            const std::vector<std::string>& files,
            std::shared_ptr<Client> client);

// Shows a fatal error in a box titled "Fraymark Uploader" without owner and
// returns when the user has closed it. Without a screen to show it on, the
// reason why goes to standard error instead.
void fatalBox(const Error& err);

}  // namespace fraymark

#endif  // FRAYMARK_WINDOW_MAINWINDOW_H_
