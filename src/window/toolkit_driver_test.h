// A window toolkit as the window tests see it: the main window's widgets
// found on the screen, read and worked as a user would, and the toolkit's
// event loop run while a test waits. Each toolkit's tests define
// NewToolkitDriver (gui_qt_test.cc, gui_gtk_test.cc), and the tests of
// gui_contract_test.h and mainwindow_ui_test.h run over it, so that both
// modules meet the same expectations. Test code only; UI thread.
#ifndef FRAYMARK_WINDOW_TOOLKIT_DRIVER_TEST_H_
#define FRAYMARK_WINDOW_TOOLKIT_DRIVER_TEST_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace fraymark::testing {

// How long a test waits for the event loop to deliver something before it
// fails; a bound against hanging, not a measure of speed.
inline constexpr std::chrono::seconds kWindowWait{10};

// An error box as the user sees it.
struct BoxSeen {
  std::string title;
  std::string text;
  bool error_icon = false;     // the toolkit's error icon
  bool plain_text = false;     // the text shown as it is, no markup
  bool one_ok_button = false;  // OK and no other button
  bool modal = false;
  bool owned_by_main = false;  // owned by the main window last found
  bool owned_by_none = false;
};

class ToolkitDriver {
 public:
  virtual ~ToolkitDriver() = default;

  // Finds the one shown main window titled `title` and its widgets, once it
  // is on the screen; records a failure and returns false when there is
  // none, or more than one.
  virtual bool Find(const std::string& title) = 0;

  virtual std::string Title() = 0;
  virtual std::string ApiText() = 0;
  virtual std::string FilesText() = 0;
  virtual std::string CheckText() = 0;
  virtual std::string ButtonText() = 0;
  virtual bool Checked() = 0;
  virtual bool ButtonEnabled() = 0;
  virtual bool WindowVisible() = 0;
  // The log box's text, lines separated by "\n".
  virtual std::string LogText() = 0;
  // Whether the log box's view shows its end, once the text is laid out.
  virtual bool LogShowsEnd() = 0;

  // A click of the mouse on the check box or the button.
  virtual void ClickCheck() = 0;
  virtual void ClickButton() = 0;
  // The key that works a focused check box or button (Space).
  virtual void KeyCheck() = 0;
  virtual void KeyButton() = 0;
  // Closes the main window as its close button does.
  virtual void CloseWindow() = 0;

  // Runs the event loop until `done` holds (true) or kWindowWait has
  // passed (false).
  virtual bool WaitFor(const std::function<bool()>& done) = 0;
  // Runs the event loop for `time`.
  virtual void Dispatch(std::chrono::milliseconds time) = 0;

  // From now on answers the next error box that opens (each one, when
  // `every_box`) with its OK button, after showing it to `inspect`.
  virtual void CloseBoxes(std::function<void(const BoxSeen&)> inspect,
                          bool every_box = false) = 0;
  // How many boxes CloseBoxes has answered.
  virtual int BoxesClosed() = 0;

  // Closes the main window after kWindowWait unless DisarmWatchdog comes
  // first, so that a loop that should have ended by itself fails the test
  // instead of hanging it. DisarmWatchdog tells whether it fired.
  virtual void ArmWatchdog() = 0;
  virtual bool DisarmWatchdog() = 0;
};

std::unique_ptr<ToolkitDriver> NewToolkitDriver();

}  // namespace fraymark::testing

#endif  // FRAYMARK_WINDOW_TOOLKIT_DRIVER_TEST_H_
