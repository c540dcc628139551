// Tests of the Win32 window in-process: the real window and controls, found
// and driven through the Windows API as another program would find them
// (by title, class and style). They need a screen: under Wine, an X display
// (the test script runs them in xvfb-run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

// After windows.h: the accessibility interfaces, whose GUIDs initguid.h
// has oleacc.h define here.
#include <initguid.h>
#include <oleacc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/wintext_win.h"
#include "window/gui.h"

namespace fraymark {
namespace {

using ::testing::ElementsAreArray;

// The window's children, told apart as a user's tool would.
struct Controls {
  std::vector<HWND> labels;
  HWND log = nullptr;
  HWND check = nullptr;
  HWND button = nullptr;
};

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

Controls FindControls(HWND window) {
  Controls c;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    std::wstring cls = ClassOf(child);
    LONG type = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
      // What shows on screen; a hidden one names a control for screen
      // readers.
      if (IsWindowVisible(child)) c.labels.push_back(child);
    } else if (_wcsicmp(cls.c_str(), L"Edit") == 0) {
      c.log = child;
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0 &&
               type == BS_AUTOCHECKBOX) {
      c.check = child;
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0 && type == BS_PUSHBUTTON) {
      c.button = child;
    }
  }
  return c;
}

std::string TextOf(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return win::Narrow(text);
}

// The log's lines, without their "\r\n".
std::vector<std::string> LogLines(HWND log) {
  std::string text = TextOf(log);
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t i = text.find("\r\n"); i != std::string::npos;
       i = text.find("\r\n", pos)) {
    lines.push_back(text.substr(pos, i - pos));
    pos = i + 2;
  }
  if (pos < text.size()) lines.push_back(text.substr(pos));
  return lines;
}

std::pair<DWORD, DWORD> Selection(HWND edit) {
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
               reinterpret_cast<LPARAM>(&end));
  return {start, end};
}

bool ShowsEnd(HWND edit) {
  SCROLLINFO si{};
  si.cbSize = sizeof(si);
  si.fMask = SIF_ALL;
  if (!GetScrollInfo(edit, SB_VERT, &si)) return true;
  return si.nPos + std::max<int>(si.nPage, 1) > si.nMax;
}

RECT ChildRect(HWND window, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

SIZE OuterSize(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  return {r.right - r.left, r.bottom - r.top};
}

UINT DpiOf(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  return fn != nullptr ? fn(hwnd) : 96;
}

std::string Line(int i) { return "line " + std::to_string(i); }

// Closes the window given at the end of a test that went wrong, so that
// Run returns and the test reports instead of hanging.
HWND g_watchdog_target = nullptr;
std::atomic<bool> g_watchdog_fired{false};
void CALLBACK Watchdog(HWND, UINT, UINT_PTR, DWORD) {
  g_watchdog_fired = true;
  if (g_watchdog_target != nullptr) {
    PostMessageW(g_watchdog_target, WM_CLOSE, 0, 0);
  }
}

class WinGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      GTEST_SKIP() << "no X display for Wine's windows (run under xvfb-run)";
    }
  }

  void TearDown() override { gui_.reset(); }

  // Makes and shows the window; `title` is unique to the test, so that
  // the window can be found by it.
  void Open(GuiOptions options = {}) {
    auto gui = NewGui(options);
    ASSERT_TRUE(gui.has_value()) << gui.error().message();
    gui_ = std::move(*gui);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    desc_.title = std::string("gui test ") + info->name();
    desc_.api_text = "API: http://127.0.0.1:1/?a=1&b=2";
    desc_.files_text = "Watching 1 SavedVariables file(s) \u2014 WoW writes";
    desc_.autostart_text = "Start with Windows (runs in background)";
    desc_.sync_text = "Sync now";
    desc_.on_autostart_changed = [this] {
      autostart_events_.push_back(gui_->AutoStartChecked());
    };
    desc_.on_sync_clicked = [this] { ++sync_clicks_; };
    auto created = gui_->Create(desc_);
    ASSERT_TRUE(created.has_value()) << created.error().message();
    hwnd_ = FindWindowW(nullptr, win::Widen(desc_.title).c_str());
    ASSERT_NE(hwnd_, nullptr);
    controls_ = FindControls(hwnd_);
    ASSERT_EQ(controls_.labels.size(), 2u);
    ASSERT_NE(controls_.log, nullptr);
    ASSERT_NE(controls_.check, nullptr);
    ASSERT_NE(controls_.button, nullptr);
  }

  // Runs the message loop until the window closes; false when the
  // watchdog had to close it.
  bool RunUntilClosed(UINT ms = 20000) {
    g_watchdog_target = hwnd_;
    g_watchdog_fired = false;
    UINT_PTR timer = SetTimer(nullptr, 0, ms, Watchdog);
    gui_->Run();
    KillTimer(nullptr, timer);
    g_watchdog_target = nullptr;
    return !g_watchdog_fired;
  }

  std::unique_ptr<Gui> gui_;
  WindowDesc desc_;
  HWND hwnd_ = nullptr;
  Controls controls_;
  std::vector<bool> autostart_events_;
  int sync_clicks_ = 0;
};

// What a screen reader hears for `control`: its Active Accessibility name.
std::string AccessibleName(HWND control) {
  // A screen reader is a COM client of its own; so is this test thread.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  struct ComEnd {
    bool on;
    ~ComEnd() {
      if (on) CoUninitialize();
    }
  } com_end{com};
  IAccessible* acc = nullptr;
  if (FAILED(AccessibleObjectFromWindow(
          control, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
          reinterpret_cast<void**>(&acc))) ||
      acc == nullptr) {
    return "(no accessible object)";
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  std::string text = "(no name)";
  if (SUCCEEDED(acc->get_accName(self, &name)) && name != nullptr) {
    text = win::Narrow(name);
    SysFreeString(name);
  }
  acc->Release();
  return text;
}

TEST_F(WinGuiTest, TheLogHasANameOfItsOwnForScreenReaders) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(AccessibleName(controls_.log), kLogAccessibleName);
  EXPECT_EQ(AccessibleName(controls_.button), desc_.sync_text);
}

TEST_F(WinGuiTest, ShowsTheTextsOfTheDescription) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(TextOf(hwnd_), desc_.title);
  EXPECT_EQ(TextOf(controls_.labels[0]), desc_.api_text);
  EXPECT_EQ(TextOf(controls_.labels[1]), desc_.files_text);
  EXPECT_EQ(TextOf(controls_.check), desc_.autostart_text);
  EXPECT_EQ(TextOf(controls_.button), desc_.sync_text);
  EXPECT_EQ(TextOf(controls_.log), "");
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  LONG style = GetWindowLongW(hwnd_, GWL_STYLE);
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  LONG log_style = GetWindowLongW(controls_.log, GWL_STYLE);
  EXPECT_EQ(log_style & (ES_MULTILINE | ES_READONLY | WS_VSCROLL),
            ES_MULTILINE | ES_READONLY | WS_VSCROLL);
  EXPECT_EQ(log_style & WS_HSCROLL, 0) << "long lines must wrap";
  // An '&' in a label is shown, not taken as an accelerator mark.
  EXPECT_NE(GetWindowLongW(controls_.labels[0], GWL_STYLE) & SS_NOPREFIX, 0);
}

// The column of the window at `dpi`, whatever its size: every control
// inside the margins, the labels at full width one above the other, the log
// below them down to the bottom row, the check box at the row's left edge
// and the button at its right edge, none overlapping.
void ExpectLayout(HWND hwnd, const Controls& controls, int dpi) {
  auto scale = [&](int px) { return MulDiv(px, dpi, 96); };
  RECT client;
  GetClientRect(hwnd, &client);
  const int m = scale(9), s = scale(6);
  RECT api = ChildRect(hwnd, controls.labels[0]);
  RECT files = ChildRect(hwnd, controls.labels[1]);
  RECT log = ChildRect(hwnd, controls.log);
  RECT check = ChildRect(hwnd, controls.check);
  RECT button = ChildRect(hwnd, controls.button);
  for (const RECT& r : {api, files, log, check, button}) {
    EXPECT_GE(r.left, m);
    EXPECT_GE(r.top, m);
    EXPECT_LE(r.right, client.right - m);
    EXPECT_LE(r.bottom, client.bottom - m);
    EXPECT_GT(r.right - r.left, 0);
    EXPECT_GT(r.bottom - r.top, 0);
  }
  EXPECT_EQ(api.top, m);
  EXPECT_EQ(api.left, m);
  EXPECT_EQ(api.right, client.right - m);
  EXPECT_EQ(files.top, api.bottom + s);
  EXPECT_EQ(files.right, client.right - m);
  EXPECT_EQ(log.top, files.bottom + s);
  EXPECT_EQ(log.left, m);
  EXPECT_EQ(log.right, client.right - m);
  EXPECT_GE(std::min(check.top, button.top), log.bottom + s);
  EXPECT_EQ(std::max(check.bottom, button.bottom), client.bottom - m);
  EXPECT_EQ(check.left, m);
  EXPECT_EQ(button.right, client.right - m);
  EXPECT_LE(check.right + s, button.left);
  EXPECT_GE(button.right - button.left, scale(75));
  EXPECT_GE(button.bottom - button.top, scale(23));
}

LOGFONTW FontOf(HWND control) {
  LOGFONTW lf{};
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  if (font != nullptr) GetObjectW(font, sizeof(lf), &lf);
  return lf;
}

// The fonts at `dpi`: "Consolas" 9 pt in the log, the system's message font
// elsewhere.
void ExpectFonts(const Controls& controls, int dpi) {
  LOGFONTW log = FontOf(controls.log);
  EXPECT_EQ(log.lfHeight, -MulDiv(9, dpi, 72));
  EXPECT_STREQ(log.lfFaceName, L"Consolas");
  using Fn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  auto for_dpi = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(
      GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi")));
  if (for_dpi == nullptr) return;
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof(ncm);
  ASSERT_TRUE(for_dpi(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0, dpi));
  for (HWND control : {controls.labels[0], controls.labels[1], controls.check,
                       controls.button}) {
    LOGFONTW lf = FontOf(control);
    EXPECT_EQ(lf.lfHeight, ncm.lfMessageFont.lfHeight);
    EXPECT_STREQ(lf.lfFaceName, ncm.lfMessageFont.lfFaceName);
  }
}

TEST_F(WinGuiTest, LayoutAtTheWindowsDpi) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const int dpi = static_cast<int>(DpiOf(hwnd_));
  auto scale = [&](int px) { return MulDiv(px, dpi, 96); };
  SIZE outer = OuterSize(hwnd_);
  EXPECT_EQ(outer.cx, scale(680));
  EXPECT_EQ(outer.cy, scale(420));
  ExpectFonts(controls_, dpi);

  MINMAXINFO mmi{};
  SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  EXPECT_EQ(mmi.ptMinTrackSize.x, scale(560));
  EXPECT_EQ(mmi.ptMinTrackSize.y, scale(320));

  // At the smallest size allowed (asking for less gives the minimum), the
  // first size and a large one; the log takes the spare height.
  struct Case {
    const char* name;
    int w, h;
  } cases[] = {
      {"too small", 1, 1}, {"first size", 680, 420}, {"large", 1400, 1000}};
  int last_log_h = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWindowPos(hwnd_, nullptr, 0, 0, scale(c.w), scale(c.h),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (c.w == 1) {
      SIZE now = OuterSize(hwnd_);
      EXPECT_EQ(now.cx, mmi.ptMinTrackSize.x);
      EXPECT_EQ(now.cy, mmi.ptMinTrackSize.y);
    }
    ExpectLayout(hwnd_, controls_, dpi);
    RECT log = ChildRect(hwnd_, controls_.log);
    EXPECT_GT(log.bottom - log.top, last_log_h);
    last_log_h = log.bottom - log.top;
  }
}

TEST_F(WinGuiTest, DpiChangeRescalesFontsAndLayout) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // Moved to a monitor with half as many pixels again per inch: the
  // system suggests the window's new rectangle.
  const int dpi = static_cast<int>(DpiOf(hwnd_)) * 3 / 2;
  RECT old;
  GetWindowRect(hwnd_, &old);
  RECT suggested = {old.left, old.top, old.left + MulDiv(680, dpi, 96),
                    old.top + MulDiv(420, dpi, 96)};
  SendMessageW(hwnd_, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
               reinterpret_cast<LPARAM>(&suggested));
  RECT now;
  GetWindowRect(hwnd_, &now);
  EXPECT_EQ(now.right - now.left, suggested.right - suggested.left);
  EXPECT_EQ(now.bottom - now.top, suggested.bottom - suggested.top);
  ExpectFonts(controls_, dpi);
  ExpectLayout(hwnd_, controls_, dpi);
  MINMAXINFO mmi{};
  SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  EXPECT_EQ(mmi.ptMinTrackSize.x, MulDiv(560, dpi, 96));
  EXPECT_EQ(mmi.ptMinTrackSize.y, MulDiv(320, dpi, 96));
}

// The window has no icon of its own: the system's default application icon,
// although the program's file carries the program's icon.
TEST_F(WinGuiTest, WindowShowsTheSystemsDefaultIcon) {
  ASSERT_NO_FATAL_FAILURE(Open());
  HICON standard = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(hwnd_, GCLP_HICON)),
            standard);
  EXPECT_EQ(SendMessageW(hwnd_, WM_GETICON, ICON_BIG, 0), 0);
}

TEST_F(WinGuiTest, LogKeepsTheNewestLinesUnderTheCap) {
  constexpr int kCap = 10;
  ASSERT_NO_FATAL_FAILURE(Open(GuiOptions{.log_max_lines = kCap}));
  int next = 0;
  auto check_suffix = [&] {
    std::vector<std::string> lines = LogLines(controls_.log);
    ASSERT_LE(lines.size(), static_cast<size_t>(kCap));
    ASSERT_GE(lines.size(), static_cast<size_t>(kCap / 2));
    std::vector<std::string> want;
    for (int i = next - static_cast<int>(lines.size()); i < next; ++i) {
      want.push_back(Line(i));
    }
    EXPECT_THAT(lines, ElementsAreArray(want));
  };
  // Appended line by line, and several lines in one append.
  for (; next < 35; ++next) gui_->AppendLog(Line(next) + "\r\n");
  check_suffix();
  std::string many;
  for (int i = 0; i < 25; ++i) many += Line(next++) + "\r\n";
  gui_->AppendLog(many);
  check_suffix();
  for (int i = 0; i < 30; ++i) {
    gui_->AppendLog(Line(next++) + "\r\n");
    ASSERT_NO_FATAL_FAILURE(check_suffix());
    EXPECT_TRUE(ShowsEnd(controls_.log));
  }
}

TEST_F(WinGuiTest, LogHoldsFarMoreThanAnEditsDefaultLimit) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // 2,000 lines of 60 characters: about four times the 32,767 characters
  // that an EDIT takes unless told otherwise.
  std::string filler(52, 'x');
  for (int chunk = 0; chunk < 20; ++chunk) {
    std::string text;
    for (int i = 0; i < 100; ++i) {
      char head[9];
      snprintf(head, sizeof(head), "%06d  ", chunk * 100 + i);
      text += head + filler + "\r\n";
    }
    gui_->AppendLog(text);
  }
  gui_->AppendLog("the last line\r\n");
  EXPECT_EQ(GetWindowTextLengthW(controls_.log), 2000 * 62 + 15);
  std::vector<std::string> lines = LogLines(controls_.log);
  ASSERT_EQ(lines.size(), 2001u);
  EXPECT_EQ(lines.front(), "000000  " + filler);
  EXPECT_EQ(lines.back(), "the last line");
}

TEST_F(WinGuiTest, AppendKeepsTheSelectionAndCannotBeUndone) {
  ASSERT_NO_FATAL_FAILURE(Open(GuiOptions{.log_max_lines = 4}));
  for (int i = 0; i < 3; ++i) gui_->AppendLog(Line(i) + "\r\n");
  // The user selects "line 2".
  std::string text = TextOf(controls_.log);
  DWORD start = static_cast<DWORD>(text.find(Line(2)));
  DWORD end = start + static_cast<DWORD>(Line(2).size());
  SendMessageW(controls_.log, EM_SETSEL, start, end);

  gui_->AppendLog(Line(3) + "\r\n");
  EXPECT_EQ(Selection(controls_.log), std::make_pair(start, end));
  EXPECT_EQ(SendMessageW(controls_.log, EM_CANUNDO, 0, 0), FALSE);

  // Lines dropped from the top move the text under the selection: it
  // still covers "line 2".
  for (int i = 4; i < 6; ++i) gui_->AppendLog(Line(i) + "\r\n");
  ASSERT_EQ(LogLines(controls_.log).front(), Line(2));
  auto [s, e] = Selection(controls_.log);
  EXPECT_EQ(TextOf(controls_.log).substr(s, e - s), Line(2));
  EXPECT_EQ(SendMessageW(controls_.log, EM_CANUNDO, 0, 0), FALSE);
  SendMessageW(controls_.log, EM_UNDO, 0, 0);
  EXPECT_EQ(LogLines(controls_.log).back(), Line(5));
}

TEST_F(WinGuiTest, ViewFollowsTheEndOnlyWhenItShowedTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Open());
  for (int i = 0; i < 200; ++i) gui_->AppendLog(Line(i) + "\r\n");
  EXPECT_TRUE(ShowsEnd(controls_.log));
  EXPECT_GT(SendMessageW(controls_.log, EM_GETFIRSTVISIBLELINE, 0, 0), 0);

  // Scrolled up by the user: the view stays where it is.
  SendMessageW(controls_.log, WM_VSCROLL, SB_TOP, 0);
  for (int i = 200; i < 210; ++i) gui_->AppendLog(Line(i) + "\r\n");
  EXPECT_EQ(SendMessageW(controls_.log, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  EXPECT_FALSE(ShowsEnd(controls_.log));

  // Back at the end: it follows again.
  SendMessageW(controls_.log, WM_VSCROLL, SB_BOTTOM, 0);
  for (int i = 210; i < 220; ++i) gui_->AppendLog(Line(i) + "\r\n");
  EXPECT_TRUE(ShowsEnd(controls_.log));
}

TEST_F(WinGuiTest, CheckBoxEventsOnlyOnAChange) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_FALSE(gui_->AutoStartChecked());
  // Each step: what is asked, then the events so far (the state that each
  // event saw).
  struct Step {
    bool set;
    std::vector<bool> events;
  } steps[] = {
      {false, {}},
      {true, {true}},
      {true, {true}},
      {false, {true, false}},
  };
  for (const Step& step : steps) {
    gui_->SetAutoStartChecked(step.set);
    EXPECT_EQ(gui_->AutoStartChecked(), step.set);
    EXPECT_EQ(SendMessageW(controls_.check, BM_GETCHECK, 0, 0),
              step.set ? BST_CHECKED : BST_UNCHECKED);
    EXPECT_EQ(autostart_events_, step.events);
  }
  // A click toggles the box first, then raises the event.
  SendMessageW(controls_.check, BM_CLICK, 0, 0);
  EXPECT_TRUE(gui_->AutoStartChecked());
  EXPECT_EQ(autostart_events_, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(sync_clicks_, 0);
  SendMessageW(controls_.button, BM_CLICK, 0, 0);
  SendMessageW(controls_.button, BM_CLICK, 0, 0);
  EXPECT_EQ(sync_clicks_, 2);
  EXPECT_EQ(autostart_events_.size(), 3u);
}

TEST_F(WinGuiTest, PostedFunctionsRunInOrderOnTheUiThread) {
  ASSERT_NO_FATAL_FAILURE(Open());
  constexpr int kThreads = 4, kEach = 300;
  const DWORD ui_thread = GetCurrentThreadId();
  std::vector<std::vector<int>> seen(kThreads);
  int off_thread = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        gui_->Post([&, t, i] {
          seen[t].push_back(i);
          if (GetCurrentThreadId() != ui_thread) ++off_thread;
        });
        if (i % 50 == 0) std::this_thread::yield();
      }
    });
  }
  std::thread closer([&] {
    for (auto& t : threads) t.join();
    // Queued after every other function: it runs last.
    gui_->Post([&] { PostMessageW(hwnd_, WM_CLOSE, 0, 0); });
  });
  bool closed = RunUntilClosed();
  closer.join();
  ASSERT_TRUE(closed);
  EXPECT_EQ(off_thread, 0);
  std::vector<int> want(kEach);
  for (int i = 0; i < kEach; ++i) want[i] = i;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_THAT(seen[t], ElementsAreArray(want)) << "thread " << t;
  }
  EXPECT_FALSE(IsWindow(hwnd_));
  // The window is gone: posting is harmless and runs nothing.
  bool ran = false;
  gui_->Post([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST_F(WinGuiTest, PostedBeforeCreateRunsOnceTheLoopRuns) {
  auto gui = NewGui();
  ASSERT_TRUE(gui.has_value());
  std::vector<int> order;
  (*gui)->Post([&] { order.push_back(1); });
  (*gui)->Post([&] { order.push_back(2); });
  gui_ = std::move(*gui);
  desc_.title = "gui test posted before create";
  ASSERT_TRUE(gui_->Create(desc_).has_value());
  hwnd_ = FindWindowW(nullptr, L"gui test posted before create");
  ASSERT_NE(hwnd_, nullptr);
  gui_->Post([&] {
    order.push_back(3);
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  });
  ASSERT_TRUE(RunUntilClosed());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Finds the message box titled `title` (a #32770 window), waiting a while.
HWND WaitForBox(const wchar_t* title) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    HWND box = FindWindowW(L"#32770", title);
    if (box != nullptr && IsWindowVisible(box)) return box;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

TEST_F(WinGuiTest, QueuedFunctionsWaitWhileAnErrorBoxIsOpen) {
  ASSERT_NO_FATAL_FAILURE(Open());
  std::vector<std::string> order;
  std::atomic<bool> late_ran{false};
  std::atomic<bool> ran_while_open{false};
  std::atomic<bool> box_found{false};
  std::string box_text;
  HWND box_owner = nullptr;
  gui_->Post([&] {
    gui_->ShowErrorBox(true, "gui test box", "Could not:\nreason");
    order.push_back("box closed");
  });
  std::thread helper([&] {
    HWND box = WaitForBox(L"gui test box");
    if (box == nullptr) return;
    box_found = true;
    box_owner = GetWindow(box, GW_OWNER);
    wchar_t text[256] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 256);
    box_text = win::Narrow(text);
    // Logged while the box is open: the box's own loop gets the wake-up
    // and must leave the function queued.
    gui_->Post([&] {
      late_ran = true;
      order.push_back("late");
      PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ran_while_open = late_ran.load();
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
  });
  bool closed = RunUntilClosed();
  helper.join();
  ASSERT_TRUE(box_found) << "no message box appeared";
  ASSERT_TRUE(closed);
  EXPECT_FALSE(ran_while_open);
  EXPECT_EQ(order, (std::vector<std::string>{"box closed", "late"}));
  EXPECT_EQ(box_owner, hwnd_);
  EXPECT_EQ(box_text, "Could not:\nreason");
}

TEST_F(WinGuiTest, ErrorBoxWithoutOwner) {
  auto gui = NewGui();
  ASSERT_TRUE(gui.has_value());
  HWND owner = reinterpret_cast<HWND>(1);
  std::thread helper([&] {
    HWND box = WaitForBox(L"gui test unowned box");
    if (box == nullptr) return;
    owner = GetWindow(box, GW_OWNER);
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
  });
  // No window at all, as for a fatal error before the window exists.
  (*gui)->ShowErrorBox(true, "gui test unowned box", "parsing config x");
  helper.join();
  EXPECT_EQ(owner, nullptr);
}

// The window with the keyboard focus on `thread`, as another thread sees it.
HWND FocusOf(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

TEST_F(WinGuiTest, TabReachesEveryControl) {
  ASSERT_NO_FATAL_FAILURE(Open());
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  const DWORD ui_thread = GetCurrentThreadId();
  std::vector<std::string> focus_seen;
  std::thread keys([&] {
    auto press = [&](UINT vk) {
      HWND to = FocusOf(ui_thread);
      if (to == nullptr) to = hwnd_;
      PostMessageW(to, WM_KEYDOWN, vk, 1);
      PostMessageW(to, WM_KEYUP, vk, 0xC0000001);
    };
    auto wait_focus = [&](HWND want, const char* name) {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (FocusOf(ui_thread) != want &&
             std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      focus_seen.push_back(FocusOf(ui_thread) == want ? name : "?");
    };
    press(VK_TAB);
    wait_focus(controls_.log, "log");
    press(VK_TAB);
    wait_focus(controls_.check, "check box");
    press(VK_TAB);
    wait_focus(controls_.button, "button");
    press(VK_SPACE);
    press(VK_TAB);
    wait_focus(controls_.log, "log");
    press(VK_TAB);
    wait_focus(controls_.check, "check box");
    press(VK_SPACE);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  });
  bool closed = RunUntilClosed();
  keys.join();
  ASSERT_TRUE(closed);
  // Tab reaches every control that takes the focus, the log too, and
  // leaves the log again.
  EXPECT_EQ(focus_seen, (std::vector<std::string>{"log", "check box", "button",
                                                  "log", "check box"}));
  EXPECT_EQ(sync_clicks_, 1);
  EXPECT_EQ(autostart_events_, std::vector<bool>{true});
}

TEST_F(WinGuiTest, ClosingTheWindowEndsRun) {
  ASSERT_NO_FATAL_FAILURE(Open());
  PostMessageW(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(RunUntilClosed());
  EXPECT_FALSE(IsWindow(hwnd_));
}

}  // namespace
}  // namespace fraymark
