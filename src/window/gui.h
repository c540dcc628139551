// The window toolkit: the few operations the main window needs of a desktop
// toolkit. Win32 controls on Windows (gui_win.cc); elsewhere Qt 6 Widgets
// or, where Qt cannot be loaded, GTK 3, each in a module that only window
// mode loads (gui_qt.cc, gui_gtk.cc, opened by gui_posix.cc), so that the
// console modes never map a toolkit's libraries.
//
// A Gui is made, used and destroyed on one thread, the UI thread: the one
// that runs the window. Post alone may be called from any thread.
#ifndef FRAYMARK_WINDOW_GUI_H_
#define FRAYMARK_WINDOW_GUI_H_

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace fraymark {

// The main window, as the toolkit builds it: a vertical box (margins 9,
// spacing 6, in pixels at 96 DPI) of two labels, the log box taking the
// spare height, and a bottom row with the check box at the left edge and
// the button at the right edge. Outer size 680 x 420 at first, at least
// 560 x 320 (or what the contents need). Texts are UTF-8.
struct WindowDesc {
  std::string title;
  std::string api_text;        // first label
  std::string files_text;      // second label
  std::string autostart_text;  // the check box
  std::string sync_text;       // the push button
  // Raised on the UI thread after the check box's state changed, by a click
  // or by SetAutoStartChecked.
  std::function<void()> on_autostart_changed;
  // Raised on the UI thread when the button is clicked.
  std::function<void()> on_sync_clicked;
};

// The name by which a screen reader announces the log box, which has no
// label of its own on screen.
inline constexpr char kLogAccessibleName[] = "Log";

// Sizes of the main window in pixels at 96 DPI; the toolkits scale them
// with the screen's DPI. The log's font is Consolas at kLogFontPoints.
inline constexpr int kWindowWidth = 680;  // outer size at first
inline constexpr int kWindowHeight = 420;
inline constexpr int kWindowMinWidth = 560;  // unless the contents need more
inline constexpr int kWindowMinHeight = 320;
inline constexpr int kWindowMargin = 9;   // around the vertical box
inline constexpr int kWindowSpacing = 6;  // between rows, and in the bottom row
inline constexpr int kLogFontPoints = 9;

// The log box keeps at most this many lines: when an append goes past it,
// whole lines are dropped from the top, so that a window left open for
// weeks keeps showing new lines at a bounded cost.
inline constexpr int kLogMaxLines = 10000;

struct GuiOptions {
  int log_max_lines = kLogMaxLines;
};

class Gui {
 public:
  virtual ~Gui() = default;

  // Creates the main window from `desc` and shows it; an error with the
  // toolkit's reason when it cannot. Called once.
  virtual Status Create(const WindowDesc& desc) = 0;

  // Whether the check box is checked.
  virtual bool AutoStartChecked() = 0;

  // Sets the check box. Nothing happens when it already has that state;
  // otherwise the state changes and on_autostart_changed runs at once, on
  // the calling thread, as for a click.
  virtual void SetAutoStartChecked(bool checked) = 0;

  // Queues `fn` to run on the UI thread and returns at once. Any thread.
  // Queued functions run in the order of queueing, from the window's own
  // message loop after each message it dispatches; while a modal message
  // box runs its loop they wait.
  virtual void Post(std::function<void()> fn) = 0;

  // Appends `text` at the end of the log box. The user's selection stays
  // as it was, the insertion cannot be undone, and the view follows the
  // end when it showed the end before.
  virtual void AppendLog(const std::string& text) = 0;

  // A modal error box (error icon, one OK button) with `title` and `text`,
  // owned by the main window when `owned` (and one exists), else by none.
  // Returns when the user has dismissed it.
  virtual void ShowErrorBox(bool owned, const std::string& title,
                            const std::string& text) = 0;

  // Runs the message loop until the main window is closed.
  virtual void Run() = 0;
};

// The platform's toolkit, ready to create a window or show a box; an error
// when there is no screen to show anything on (no display, or the window
// module missing, with where it was looked for). UI thread.
Result<std::unique_ptr<Gui>> NewGui(const GuiOptions& options = {});

}  // namespace fraymark

#endif  // FRAYMARK_WINDOW_GUI_H_
