// The main window on a real toolkit: MainWindow over a module's Gui, with a
// fake start-at-login store and fake passes and watch, driven through the
// widgets as a user would (ToolkitDriver). Each toolkit's test program
// includes this once. Test code only.
#ifndef FRAYMARK_WINDOW_MAINWINDOW_UI_TEST_H_
#define FRAYMARK_WINDOW_MAINWINDOW_UI_TEST_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery/config.h"
#include "log/log.h"
#include "testing/testutil.h"
#include "text/quote.h"
#include "version.h"
#include "window/autostart.h"
#include "window/gui.h"
#include "window/gui_module.h"
#include "window/mainwindow.h"
#include "window/toolkit_driver_test.h"

namespace fraymark::testing {

// Runs MainWindow over a real toolkit while the fixture fakes all else that WindowEnv supplies:
// start at login, the passes, the watch, threads and the clock. A test sets the fixture's fields,
// calls Open, waits for the start-up lines, then clicks through the driver and compares the log
// box, the widgets and the recorded writes. Log lines travel from the calling thread through the
// log sink and Gui::Post to the box, so tests wait for a line before they compare. The fake watch
// holds the background thread until TearDown releases it, and TearDown joins the threads before it
// destroys the window.
inline constexpr char kStamp[] = "21:05:03  ";
#ifndef EM_DASH
// A string literal, so that it joins the neighbouring literals at compile time; the guard lets an
// including file define it first.
#define EM_DASH "\xe2\x80\x94"
#endif

class MainWindowUiTest : public ::testing::Test {
 protected:
  // Runs before Open starts a thread, so the environment is not changed while a pass reads it; the
  // 1 replaces a value already set.
  void SetUp() override {
    // The real passes of the screenshot read the state file from here.
    setenv("XDG_CONFIG_HOME", config_home_.path().c_str(), 1);
  }

  // Opens the window over the real toolkit. `sync` is the pass (a fake
  // one that logs "pass N" unless given).
  void Open(std::function<void()> sync = nullptr) {
    // The ASSERT macros return without a value on failure, so Open must stay void.
    auto gui = OpenWindowModule(FraymarkWindowModuleOpen, GuiOptions());
    ASSERT_TRUE(gui) << gui.error().message();
    gui_ = std::move(*gui);
    WindowEnv env;
    // A borrowed pointer: gui_ keeps ownership and must outlive the window, the log sink and the
    // lines posted through it.
    env.gui = gui_.get();
    env.autostart_enabled = [this] { return stored_; };
    env.set_autostart = [this](bool enabled) -> Status {
      // Recorded before the refusal below, so writes_ holds failed attempts too, while stored_
      // changes only on success.
      writes_.push_back(enabled);
      if (store_error_) return Fail(*store_error_);
      stored_ = enabled;
      return {};
    };
    env.autostart_label = AutoStartLabel();
    // Click threads and the background thread may be in here at once; the atomic increment gives
    // each pass its own number, though the lines may arrive out of order.
    env.sync = sync ? sync : [this] { logf("pass %d", ++passes_); };
    // The change callback is dropped, so passes come only from the start-up and from clicks, and
    // their count stays predictable.
    env.watch = [this](std::function<void()>) -> Status {
      for (const std::string& file : files_) {
        logf("watching %s",
             std::filesystem::path(file).parent_path().string().c_str());
      }
      if (watch_error_) return Fail(*watch_error_);
      std::unique_lock<std::mutex> lock(mu_);
      // The predicate is checked before sleeping, so a release that came before this wait is not
      // missed.
      released_cv_.wait(lock, [this] { return released_; });
      return {};
    };
    // Keeps the threads for TearDown to join, where runGUI detaches them. Open and the click
    // handler call this on the UI thread, so threads_ needs no lock.
    env.start_thread = [this](std::function<void()> fn) {
      threads_.emplace_back(std::move(fn));
    };
    // A fixed time makes each stamp equal kStamp: 21, 5 and 3 are padded to "21:05:03", then come
    // two spaces.
    env.local_now = [] {
      std::tm t{};
      t.tm_hour = 21;
      t.tm_min = 5;
      t.tm_sec = 3;
      return t;
    };
    // The window copies cfg_ and files_ here, so tests set them, and has_client_, before Open. The
    // fake watch reads files_ and watch_error_ on the background thread, so those must not change
    // while it runs.
    window_ =
        std::make_unique<MainWindow>(std::move(env), cfg_, files_, has_client_);
    ASSERT_TRUE(window_->Open());
    FindWidgets();
  }

  void TearDown() override {
    {
      // The order below matters: the watch must be released before the join, or the join would
      // wait for ever, and the threads must end before the objects they use go away.
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    released_cv_.notify_all();
    for (auto& t : threads_) t.join();
    // Lets lines that the joined threads posted reach the log box while gui_ still exists.
    ui_->Dispatch(std::chrono::milliseconds(0));
    // The sink installed by Open holds a raw pointer to the Gui, so it is replaced before gui_ is
    // reset.
    SetLogSink(WriteLineToStdout);
    // The window goes first because it holds a raw pointer to the Gui. The Gui's handlers point
    // back at the window, so no events are dispatched between the two resets.
    window_.reset();
    gui_.reset();
    ui_->Dispatch(std::chrono::milliseconds(0));
  }

  void FindWidgets() {
    ASSERT_TRUE(ui_->Find("Fraymark Uploader " FRAYMARK_VERSION));
  }

  // Splits at line feeds and drops empty lines: "a\n\nb" gives "a" and "b". A last line without a
  // line feed is kept.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::string line;
    for (char c : ui_->LogText()) {
      if (c == '\n') {
        if (!line.empty()) lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
  }

  // Waits until the log shows `line` (with its time stamp).
  bool WaitForLine(const std::string& line) {
    // Compares whole lines, and an earlier equal line also counts, so a text that can repeat needs
    // another check.
    return ui_->WaitFor([&] {
      const auto lines = LogLines();
      return std::find(lines.begin(), lines.end(), kStamp + line) !=
             lines.end();
    });
  }

  // The start-up is over once the fake watch has said what it watches.
  bool WaitForStartUp() {
    // The fake watch logs the folders in file order after the first pass, so the last folder
    // implies all earlier start-up lines. files_ must not be empty.
    return WaitForLine(
        "watching " +
        std::filesystem::path(files_.back()).parent_path().string());
  }

  fraymark::testing::TempDir config_home_;
  Config cfg_;
  std::vector<std::string> files_ = {
      "/games/wow/WTF/Account/ONE/SavedVariables/Fraymark.lua",
      "/games/wow/WTF/Account/TWO/SavedVariables/Fraymark.lua"};
  bool has_client_ = false;

  bool stored_ = false;
  // Both switch and message: while set, each write fails with this text. Only the UI thread reads
  // it, so a test may change it after Open.
  std::optional<std::string> store_error_;
  std::vector<bool> writes_;
  std::atomic<int> passes_{0};
  std::optional<std::string> watch_error_;
  std::mutex mu_;
  std::condition_variable released_cv_;
  bool released_ = false;  // guarded by mu_
  // Must be joined before destruction, since destroying a joinable std::thread ends the program.
  std::vector<std::thread> threads_;

  std::unique_ptr<Gui> gui_;
  // Declared after gui_, so it is also destroyed before it if TearDown has not reset both.
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<ToolkitDriver> ui_ = NewToolkitDriver();
};

inline std::vector<std::string> Stamped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(kStamp + line);
  return out;
}

// file_count is 1 or 2: it cuts the fixture's two default paths, and a larger count would add
// empty ones. name becomes part of the test's name, so it holds only letters and digits.
struct StartCase {
  const char* name;
  std::string api_url, api_key;
  int file_count;
  std::string api_label;
  std::vector<std::string> log;  // between the found lines and the pass
};

class StartUpTest : public MainWindowUiTest,
                    public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpTest, LabelsAndLogOrder) {
  const StartCase& c = GetParam();
  cfg_.api_url = c.api_url;
  cfg_.api_key = c.api_key;
  // Without a client the debug-only note is logged and the key is not looked at, so the case with
  // neither URL nor key expects one note, not two.
  has_client_ = !c.api_url.empty();
  files_.resize(c.file_count);
  Open();
  ASSERT_TRUE(WaitForStartUp());
  EXPECT_EQ(ui_->Title(), "Fraymark Uploader " FRAYMARK_VERSION);
  EXPECT_EQ(ui_->ApiText(), c.api_label);
  EXPECT_EQ(ui_->FilesText(), "Watching " + std::to_string(c.file_count) +
                                  " SavedVariables file(s) " EM_DASH
                                  " WoW writes on /reload or logout");
  EXPECT_EQ(ui_->CheckText(), "Start at login (runs in background)");
  EXPECT_EQ(ui_->ButtonText(), "Sync now");
  EXPECT_FALSE(ui_->Checked());

  // One background thread logs all of these in turn, so the order is fixed. The case without a key
  // gives four lines: one found, the note, "pass 1" and one watching.
  std::vector<std::string> expected;
  for (const auto& file : files_) expected.push_back("found " + file);
  for (const auto& line : c.log) expected.push_back(line);
  expected.push_back("pass 1");
  for (const auto& file : files_) {
    expected.push_back("watching " +
                       std::filesystem::path(file).parent_path().string());
  }
  EXPECT_EQ(LogLines(), Stamped(expected));
  EXPECT_TRUE(writes_.empty());
}

// The last case puts <, > and & in the URL to show that the label prints them as plain text, not
// as markup.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpTest,
    ::testing::Values(StartCase{"NoApiUrl",
                                "",
                                "",
                                2,
                                "API: (not configured " EM_DASH
                                " debug only, nothing will be uploaded)",
                                {"no api_url in config.json " EM_DASH
                                 " running in debug-only mode"}},
                      StartCase{"NoApiKey",
                                "https://fraymark.example/api",
                                "",
                                1,
                                "API: https://fraymark.example/api",
                                {"note: no api_key configured " EM_DASH
                                 " uploading without authentication"}},
                      StartCase{"UrlAndKey",
                                "https://fraymark.example/api?x=<1>&y=2",
                                "secret",
                                2,
                                "API: https://fraymark.example/api?x=<1>&y=2",
                                {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowUiTest, StoredSettingShownWithoutWriteOrLog) {
  stored_ = true;
  Open();
  ASSERT_TRUE(WaitForStartUp());
  EXPECT_TRUE(ui_->Checked());
  // Setting the box from the store may raise a change event; suppress_autostart_ makes the handler
  // return before it writes.
  EXPECT_TRUE(writes_.empty());
  for (const auto& line : LogLines()) {
    EXPECT_EQ(line.find("Auto-start"), std::string::npos) << line;
  }
}

TEST_F(MainWindowUiTest, TickAndUntickWriteTheSettingAndLog) {
  Open();
  ASSERT_TRUE(WaitForStartUp());
  ui_->ClickCheck();
  ASSERT_TRUE(WaitForLine("Auto-start ENABLED " EM_DASH
                          " the uploader will run in the background at each "
                          "login."));
  EXPECT_TRUE(stored_);
  ui_->ClickCheck();
  ASSERT_TRUE(WaitForLine("Auto-start disabled."));
  EXPECT_FALSE(stored_);
  EXPECT_THAT(writes_, ::testing::ElementsAre(true, false));
  EXPECT_FALSE(ui_->Checked());
}

// The store refuses: the box says why, the check box goes back, nothing is
// logged; lines logged meanwhile on another thread follow the box in
// order; ticking again tries again.
TEST_F(MainWindowUiTest, FailedWriteShowsBoxRevertsAndTriesAgain) {
  store_error_ = "open ~/.config/autostart: permission denied";
  Open();
  ASSERT_TRUE(WaitForStartUp());
  const auto before = LogLines();

  std::vector<std::string> shown_while_open;
  int inspected = 0;
  // Installed before the click, because the handler unticks the check box only after ShowErrorBox
  // has returned. It serves the second box too, so inspected limits the logging to the first.
  ui_->CloseBoxes(
      [&](const BoxSeen& box) {
        EXPECT_EQ(box.title, "Fraymark Uploader");
        EXPECT_EQ(box.text,
                  "Could not update the startup setting:\n" + *store_error_);
        EXPECT_TRUE(box.error_icon);
        EXPECT_TRUE(box.one_ok_button);
        EXPECT_TRUE(box.owned_by_main);
        if (inspected++ == 0) {
          std::thread logger([] {
            for (int i = 1; i <= 3; ++i) logf("from a thread %d", i);
          });
          // Joined before dispatching, so all three lines are already posted when the box's loop
          // gets its 50 ms to show them.
          logger.join();
          // The box's loop dispatches meanwhile.
          ui_->Dispatch(std::chrono::milliseconds(50));
          shown_while_open = LogLines();
        }
      },
      /*every_box=*/true);
  ui_->ClickCheck();
  // Waits for both conditions, because the box closes before the handler resets the check box.
  ASSERT_TRUE(
      ui_->WaitFor([&] { return ui_->BoxesClosed() == 1 && !ui_->Checked(); }));
  EXPECT_FALSE(ui_->Checked());
  EXPECT_EQ(shown_while_open, before);
  ASSERT_TRUE(WaitForLine("from a thread 3"));
  auto expected = before;
  for (int i = 1; i <= 3; ++i) {
    expected.push_back(kStamp + std::string("from a thread ") +
                       std::to_string(i));
  }
  EXPECT_EQ(LogLines(), expected);

  // Again: another try, another box.
  ui_->ClickCheck();
  ASSERT_TRUE(
      ui_->WaitFor([&] { return ui_->BoxesClosed() == 2 && !ui_->Checked(); }));
  EXPECT_FALSE(ui_->Checked());
  // Two ticks, both true: the revert between them runs with suppress_autostart_ set and writes
  // nothing.
  EXPECT_THAT(writes_, ::testing::ElementsAre(true, true));
  // Once the store works, the tick holds and is logged.
  store_error_.reset();
  ui_->ClickCheck();
  EXPECT_EQ(ui_->BoxesClosed(), 2);
  EXPECT_TRUE(ui_->Checked());
  ASSERT_TRUE(WaitForLine("Auto-start ENABLED " EM_DASH
                          " the uploader will run in the background at each "
                          "login."));
  // Gives a stray extra line time to appear before the exact comparison.
  ui_->Dispatch(std::chrono::milliseconds(20));
  expected.push_back(kStamp + std::string("Auto-start ENABLED " EM_DASH
                                          " the uploader will run in the "
                                          "background at each login."));
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(MainWindowUiTest, EachSyncNowClickRunsOnePass) {
  Open();
  ASSERT_TRUE(WaitForStartUp());
  ui_->ClickButton();
  ui_->ClickButton();
  // One pass from the start-up and two from clicks. The count rises before the line is logged, so
  // the lines are awaited separately, in either order.
  ASSERT_TRUE(ui_->WaitFor([&] { return passes_ == 3; }));
  ASSERT_TRUE(WaitForLine("pass 3"));
  EXPECT_TRUE(WaitForLine("pass 2"));
  EXPECT_TRUE(ui_->ButtonEnabled());
  EXPECT_EQ(threads_.size(), 3u);  // the background thread and one a click
}

TEST_F(MainWindowUiTest, WatchErrorIsLoggedAndTheWindowStays) {
  watch_error_ = "inotify_add_watch /games: no space left on device";
  Open();
  ASSERT_TRUE(WaitForLine("watch error: " + *watch_error_));
  EXPECT_TRUE(ui_->WindowVisible());
  ui_->ClickButton();
  // "pass 1" ran before the watch failed, so this click makes the second pass.
  EXPECT_TRUE(WaitForLine("pass 2"));
}

TEST_F(MainWindowUiTest, OutsideTextStaysOnOneLogLine) {
  // A pass that logs what a service answered, line breaks, a terminal
  // escape and a NUL included.
  Open([this] {
    ++passes_;
    // The text is escaped before c_str(): a raw NUL would end the %s argument there and lose
    // "end".
    logf("sync failed (will retry on next change): %s",
         EscapeControls("server returned 503 Service Unavailable: a\r\n"
                        "2026-01-01T00:00:00+00:00 [1] forged\n\x1b[31m" +
                        std::string(1, '\0') + "end")
             .c_str());
  });
  const std::string shown =
      "sync failed (will retry on next change): server returned 503 Service "
      "Unavailable: a\\r\\n2026-01-01T00:00:00+00:00 [1] forged\\n"
      "\\x1b[31m\\x00end";
  ASSERT_TRUE(WaitForLine(shown));
  for (const std::string& line : LogLines()) {
    // An unescaped line break would leave the rest of the answer on a line of its own, without the
    // stamp.
    EXPECT_TRUE(line.starts_with(kStamp)) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
}

}  // namespace fraymark::testing

#endif  // FRAYMARK_WINDOW_MAINWINDOW_UI_TEST_H_
