// The window toolkit on Windows: plain Win32 controls (two STATIC labels, a
// read-only multi-line EDIT for the log, a check box and a push button) in
// one top-level window of our own class, laid out by hand on every
// WM_SIZE. Per-monitor DPI aware (the program's manifest says so): every
// size, margin, spacing and font follows the window's DPI, and
// WM_DPICHANGED builds the fonts afresh and lays out again.
//
// Text is UTF-8 inside the program and UTF-16 at every W call.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string>
#include <utility>

#include "platform/wintext_win.h"
#include "window/gui.h"
#include "window/uiqueue.h"

namespace fraymark {
namespace {

constexpr wchar_t kClassName[] = L"FraymarkUploaderWindow";

// Posted to the window when the queue goes from empty to not empty; the
// message loop runs the queue after dispatching it (and after any other).
constexpr UINT kWakeMessage = WM_APP + 1;

enum ControlId : int {
  kIdApiLabel = 101,
  kIdFilesLabel,
  kIdLog,
  kIdAutoStart,
  kIdSync,
  kIdLogName,
};

// Sizes of the controls in pixels at 96 DPI (the window's own are in
// gui.h); all are scaled by the window's DPI.
constexpr int kButtonMinWidth = 75;
constexpr int kButtonMinHeight = 23;
constexpr int kButtonPadX = 10;  // text to the button's side edges
constexpr int kButtonPadY = 4;   // text to the button's top and bottom
constexpr int kCheckGap = 5;     // the box to its text
constexpr int kCheckSlack = 4;   // room for the focus rectangle
constexpr int kLogMinLines = 3;  // the log never shrinks below this

// The DPI functions of Windows 10 1607 and later, looked up at run time so
// that the program still starts where they are missing; then the system
// DPI applies to every window.
struct DpiApi {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  using GetDpiForSystemFn = UINT(WINAPI*)();
  using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT,
                                                     UINT);
  using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);

  GetDpiForWindowFn get_dpi_for_window = nullptr;
  GetDpiForSystemFn get_dpi_for_system = nullptr;
  SystemParametersInfoForDpiFn system_parameters_info_for_dpi = nullptr;
  GetSystemMetricsForDpiFn get_system_metrics_for_dpi = nullptr;

  DpiApi() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return;
    get_dpi_for_window = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")));
    get_dpi_for_system = reinterpret_cast<GetDpiForSystemFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")));
    system_parameters_info_for_dpi =
        reinterpret_cast<SystemParametersInfoForDpiFn>(reinterpret_cast<void*>(
            GetProcAddress(user32, "SystemParametersInfoForDpi")));
    get_system_metrics_for_dpi =
        reinterpret_cast<GetSystemMetricsForDpiFn>(reinterpret_cast<void*>(
            GetProcAddress(user32, "GetSystemMetricsForDpi")));
  }
};

const DpiApi& Dpi() {
  static const DpiApi api;
  return api;
}

UINT SystemDpi() {
  if (Dpi().get_dpi_for_system != nullptr) return Dpi().get_dpi_for_system();
  HDC dc = GetDC(nullptr);
  int dpi = dc != nullptr ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc != nullptr) ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT WindowDpi(HWND hwnd) {
  if (Dpi().get_dpi_for_window != nullptr) {
    UINT dpi = Dpi().get_dpi_for_window(hwnd);
    if (dpi != 0) return dpi;
  }
  return SystemDpi();
}

// The font of message boxes and dialogs for `dpi`.
HFONT CreateMessageFont(UINT dpi) {
  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof(ncm);
  bool ok = false;
  if (Dpi().system_parameters_info_for_dpi != nullptr) {
    ok = Dpi().system_parameters_info_for_dpi(SPI_GETNONCLIENTMETRICS,
                                              sizeof(ncm), &ncm, 0, dpi);
  }
  if (!ok) {
    // The plain call answers for the system DPI: rescale.
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(ncm), &ncm, 0)) {
      return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    ncm.lfMessageFont.lfHeight =
        MulDiv(ncm.lfMessageFont.lfHeight, static_cast<int>(dpi),
               static_cast<int>(SystemDpi()));
  }
  return CreateFontIndirectW(&ncm.lfMessageFont);
}

// "Consolas" 9 pt for `dpi`; where it is not installed the font mapper
// picks another fixed-pitch face.
HFONT CreateLogFont(UINT dpi) {
  return CreateFontW(-MulDiv(kLogFontPoints, static_cast<int>(dpi), 72), 0, 0,
                     0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                     FIXED_PITCH | FF_MODERN, L"Consolas");
}

void DeleteFont(HFONT& font) {
  if (font != nullptr && font != GetStockObject(DEFAULT_GUI_FONT)) {
    DeleteObject(font);
  }
  font = nullptr;
}

std::wstring WindowText(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  n = GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<size_t>(std::max(n, 0)));
  return text;
}

// The log is read-only, so Tab moves the focus on from it, as from every
// other control, instead of being taken by it as text.
LRESULT CALLBACK LogKeys(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR,
                         DWORD_PTR) {
  LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
  if (msg == WM_GETDLGCODE) result &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
  return result;
}

class WinGui : public Gui {
 public:
  explicit WinGui(const GuiOptions& options)
      : max_lines_(std::max(options.log_max_lines, 1)) {}

  ~WinGui() override {
    if (HWND hwnd = hwnd_.load()) DestroyWindow(hwnd);
    DeleteFonts();
  }

  Status Create(const WindowDesc& desc) override;
  bool AutoStartChecked() override;
  void SetAutoStartChecked(bool checked) override;
  void Post(std::function<void()> fn) override;
  void AppendLog(const std::string& text) override;
  void ShowErrorBox(bool owned, const std::string& title,
                    const std::string& text) override;
  void Run() override;

  // The window procedure of the class; the WinGui comes with WM_NCCREATE.
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

 private:
  // Sizes of the controls for the current DPI and fonts.
  struct Metrics {
    int margin = 0, spacing = 0;
    int label_h = 0;
    int check_w = 0, check_h = 0;
    int button_w = 0, button_h = 0;
    int row_h = 0;
    int log_min_h = 0;
  };

  LRESULT Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

  int Scale(int px) const { return MulDiv(px, static_cast<int>(dpi_), 96); }
  void MakeFonts();
  void DeleteFonts();
  void ApplyFonts();
  Metrics Measure() const;
  void Layout();
  void MinTrackSize(POINT* size) const;
  bool LogShowsEnd() const;
  void Wake() {
    if (HWND hwnd = hwnd_.load()) PostMessageW(hwnd, kWakeMessage, 0, 0);
  }

  const int max_lines_;
  UiQueue queue_;
  // Read by Post on any thread; set and cleared on the UI thread.
  std::atomic<HWND> hwnd_{nullptr};
  HWND api_label_ = nullptr, files_label_ = nullptr, log_ = nullptr;
  HWND log_name_ = nullptr;  // hidden: the log's name for screen readers
  HWND autostart_ = nullptr, sync_ = nullptr;
  HWND focus_ = nullptr;  // the child with the keyboard focus, while inactive
  std::function<void()> on_autostart_changed_;
  std::function<void()> on_sync_clicked_;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  HFONT ui_font_ = nullptr;
  HFONT log_font_ = nullptr;
  // The log's lines, as lengths in UTF-16 units with their "\r\n", and the
  // length of a last line not yet ended; the EDIT counts wrapped lines, the
  // cap counts these.
  std::deque<size_t> log_lines_;
  size_t log_tail_ = 0;
};

// The W forms of the system's icon and cursor names (the headers give the
// narrow ones without UNICODE).
const wchar_t* const kDefaultIcon = MAKEINTRESOURCEW(32512);  // IDI_APPLICATION
const wchar_t* const kArrowCursor = MAKEINTRESOURCEW(32512);  // IDC_ARROW

Status RegisterWindowClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &WinGui::WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  // No icon of its own: the system's default application icon.
  wc.hIcon = LoadIconW(nullptr, kDefaultIcon);
  wc.hIconSm = LoadIconW(nullptr, kDefaultIcon);
  wc.hCursor = LoadCursorW(nullptr, kArrowCursor);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  if (RegisterClassExW(&wc) == 0) {
    DWORD code = GetLastError();
    if (code != ERROR_CLASS_ALREADY_EXISTS) {
      return Fail("registering the window class: " + win::ErrorText(code));
    }
  }
  return {};
}

Status WinGui::Create(const WindowDesc& desc) {
  if (hwnd_.load() != nullptr) return Fail("the window exists already");
  on_autostart_changed_ = desc.on_autostart_changed;
  on_sync_clicked_ = desc.on_sync_clicked;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  // Made at the 96 DPI size, then sized for the DPI of the monitor that
  // the system placed it on, before it is shown.
  HWND hwnd = CreateWindowExW(0, kClassName, win::Widen(desc.title).c_str(),
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth,
                              kWindowHeight, nullptr, nullptr, inst, this);
  if (hwnd == nullptr) {
    return Fail("creating the window: " + win::ErrorText(GetLastError()));
  }
  dpi_ = WindowDpi(hwnd);
  MakeFonts();

  auto child = [&](const wchar_t* cls, const std::string& text, DWORD style,
                   int id) {
    return CreateWindowExW(0, cls, win::Widen(text).c_str(),
                           WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           inst, nullptr);
  };
  // SS_NOPREFIX: an '&' in the service's address is a character, not an
  // accelerator mark; a label wider than the window ends in "...".
  api_label_ = child(L"STATIC", desc.api_text,
                     SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kIdApiLabel);
  files_label_ = child(L"STATIC", desc.files_text,
                       SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kIdFilesLabel);
  // The log has no label on screen: screen readers name a control by the
  // label before it, so a hidden one names it instead of the files label.
  log_name_ = CreateWindowExW(
      0, L"STATIC", win::Widen(kLogAccessibleName).c_str(),
      WS_CHILD | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, hwnd,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdLogName)), inst, nullptr);
  log_ = CreateWindowExW(
      WS_EX_CLIENTEDGE, L"EDIT", L"",
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_LEFT | ES_MULTILINE |
          ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL,
      0, 0, 0, 0, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdLog)),
      inst, nullptr);
  autostart_ = child(L"BUTTON", desc.autostart_text,
                     WS_TABSTOP | BS_AUTOCHECKBOX, kIdAutoStart);
  sync_ = child(L"BUTTON", desc.sync_text, WS_TABSTOP | BS_PUSHBUTTON, kIdSync);
  if (api_label_ == nullptr || files_label_ == nullptr ||
      log_name_ == nullptr || log_ == nullptr || autostart_ == nullptr ||
      sync_ == nullptr) {
    DWORD code = GetLastError();
    DestroyWindow(hwnd);
    return Fail("creating the window's controls: " + win::ErrorText(code));
  }
  // An EDIT holds about 32,000 characters unless told otherwise; the cap
  // on lines bounds the log instead.
  SendMessageW(log_, EM_SETLIMITTEXT, 0, 0);
  SetWindowSubclass(log_, LogKeys, 0, 0);
  ApplyFonts();

  POINT min_size;
  MinTrackSize(&min_size);
  SetWindowPos(hwnd, nullptr, 0, 0,
               std::max<int>(Scale(kWindowWidth), min_size.x),
               std::max<int>(Scale(kWindowHeight), min_size.y),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Layout();
  ShowWindow(hwnd, SW_SHOWDEFAULT);
  UpdateWindow(hwnd);
  // Functions queued before the window existed had no one to wake.
  Wake();
  return {};
}

bool WinGui::AutoStartChecked() {
  return autostart_ != nullptr &&
         SendMessageW(autostart_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void WinGui::SetAutoStartChecked(bool checked) {
  if (autostart_ == nullptr || AutoStartChecked() == checked) return;
  SendMessageW(autostart_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED,
               0);
  if (on_autostart_changed_) on_autostart_changed_();
}

void WinGui::Post(std::function<void()> fn) {
  if (queue_.Push(std::move(fn))) Wake();
}

bool WinGui::LogShowsEnd() const {
  SCROLLINFO si{};
  si.cbSize = sizeof(si);
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  if (!GetScrollInfo(log_, SB_VERT, &si)) return true;  // nothing to scroll
  int page = std::max<int>(static_cast<int>(si.nPage), 1);
  return si.nPos + page > si.nMax;
}

void WinGui::AppendLog(const std::string& text) {
  if (log_ == nullptr || text.empty()) return;
  std::wstring wtext = win::Widen(text);
  bool follow = LogShowsEnd();
  DWORD sel_start = 0, sel_end = 0;
  SendMessageW(log_, EM_GETSEL, reinterpret_cast<WPARAM>(&sel_start),
               reinterpret_cast<LPARAM>(&sel_end));
  int first_visible =
      static_cast<int>(SendMessageW(log_, EM_GETFIRSTVISIBLELINE, 0, 0));
  LRESULT first_char = SendMessageW(log_, EM_LINEINDEX, first_visible, 0);

  // Not redrawn piece by piece: the caret moves to the end and back. The
  // default handling of WM_SETREDRAW, which marks the control as not to be
  // drawn, is called as well: Wine's EDIT keeps the message to itself and
  // would otherwise repaint its scroll bar at every step (some 17 ms a
  // line under Xvfb, against 1 ms).
  SendMessageW(log_, WM_SETREDRAW, FALSE, 0);
  DefWindowProcW(log_, WM_SETREDRAW, FALSE, 0);
  int end = GetWindowTextLengthW(log_);
  SendMessageW(log_, EM_SETSEL, end, end);
  SendMessageW(log_, EM_REPLACESEL, FALSE,
               reinterpret_cast<LPARAM>(wtext.c_str()));

  // Keep the line lengths for the cap.
  size_t pos = 0;
  for (size_t i = wtext.find(L"\r\n"); i != std::wstring::npos;
       i = wtext.find(L"\r\n", pos)) {
    log_lines_.push_back(log_tail_ + (i + 2 - pos));
    log_tail_ = 0;
    pos = i + 2;
  }
  log_tail_ += wtext.size() - pos;

  size_t removed_before = 0;
  size_t lines = log_lines_.size() + (log_tail_ > 0 ? 1 : 0);
  if (lines > static_cast<size_t>(max_lines_)) {
    // Whole lines go from the top, a tenth of the cap at once, so that a
    // full log is not rewrapped on every line.
    size_t keep = static_cast<size_t>(max_lines_ - max_lines_ / 10);
    size_t drop = std::min(lines - keep, log_lines_.size());
    size_t chars = 0;
    for (size_t i = 0; i < drop; ++i) {
      chars += log_lines_.front();
      log_lines_.pop_front();
    }
    SendMessageW(log_, EM_SETSEL, 0, static_cast<LPARAM>(chars));
    SendMessageW(log_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    removed_before = chars;
    auto shift = [&](DWORD& at) {
      at = at > chars ? static_cast<DWORD>(at - chars) : 0;
    };
    shift(sel_start);
    shift(sel_end);
  }
  SendMessageW(log_, EM_SETSEL, sel_start, sel_end);

  // The view: at the end when it showed the end, else where it was.
  if (follow) {
    SendMessageW(log_, WM_VSCROLL, SB_BOTTOM, 0);
  } else if (first_char >= 0) {
    size_t at = static_cast<size_t>(first_char);
    at = at > removed_before ? at - removed_before : 0;
    int want = static_cast<int>(SendMessageW(log_, EM_LINEFROMCHAR, at, 0));
    int now =
        static_cast<int>(SendMessageW(log_, EM_GETFIRSTVISIBLELINE, 0, 0));
    if (want != now) SendMessageW(log_, EM_LINESCROLL, 0, want - now);
  }
  DefWindowProcW(log_, WM_SETREDRAW, TRUE, 0);
  SendMessageW(log_, WM_SETREDRAW, TRUE, 0);
  // Painted when the loop next idles: a burst of lines costs one paint.
  RedrawWindow(log_, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ERASE);
}

void WinGui::ShowErrorBox(bool owned, const std::string& title,
                          const std::string& text) {
  HWND owner = owned ? hwnd_.load() : nullptr;
  // The box runs a message loop of its own; queued functions wait for it.
  queue_.Hold();
  MessageBoxW(owner, win::Widen(text).c_str(), win::Widen(title).c_str(),
              MB_ICONERROR | MB_OK);
  queue_.Release();
  // A wake-up that the box's loop took meant nothing then.
  Wake();
}

void WinGui::Run() {
  queue_.RunPending();
  MSG msg;
  while (hwnd_.load() != nullptr && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The keyboard as in a dialog: Tab and Shift+Tab move between the check
    // box and the button, Space presses the one that has the focus. (The
    // log is left out of the Tab order: a multi-line EDIT keeps Tab for
    // itself.)
    HWND hwnd = hwnd_.load();
    if (hwnd == nullptr || !IsDialogMessageW(hwnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    queue_.RunPending();
  }
}

void WinGui::MakeFonts() {
  DeleteFonts();
  ui_font_ = CreateMessageFont(dpi_);
  log_font_ = CreateLogFont(dpi_);
}

void WinGui::DeleteFonts() {
  DeleteFont(ui_font_);
  DeleteFont(log_font_);
}

void WinGui::ApplyFonts() {
  for (HWND control : {api_label_, files_label_, autostart_, sync_}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(ui_font_), TRUE);
  }
  SendMessageW(log_, WM_SETFONT, reinterpret_cast<WPARAM>(log_font_), TRUE);
}

WinGui::Metrics WinGui::Measure() const {
  Metrics m;
  m.margin = Scale(kWindowMargin);
  m.spacing = Scale(kWindowSpacing);
  HWND hwnd = hwnd_.load();
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, ui_font_);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  auto text_width = [&](HWND control) {
    std::wstring text = WindowText(control);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()),
                          &size);
    return static_cast<int>(size.cx);
  };
  m.label_h = tm.tmHeight;

  int box = Dpi().get_system_metrics_for_dpi != nullptr
                ? Dpi().get_system_metrics_for_dpi(SM_CXMENUCHECK, dpi_)
                : MulDiv(GetSystemMetrics(SM_CXMENUCHECK),
                         static_cast<int>(dpi_), static_cast<int>(SystemDpi()));
  box = std::max(box, Scale(13));
  m.check_w =
      box + Scale(kCheckGap) + text_width(autostart_) + Scale(kCheckSlack);
  m.check_h = std::max<int>(box, tm.tmHeight) + Scale(kCheckSlack);

  m.button_w = std::max(Scale(kButtonMinWidth),
                        text_width(sync_) + 2 * Scale(kButtonPadX));
  m.button_h = std::max<int>(Scale(kButtonMinHeight),
                             tm.tmHeight + 2 * Scale(kButtonPadY));
  m.row_h = std::max(m.check_h, m.button_h);

  SelectObject(dc, log_font_);
  GetTextMetricsW(dc, &tm);
  // The log's lines, its border and its inner margins.
  m.log_min_h =
      kLogMinLines * tm.tmHeight + 2 * GetSystemMetrics(SM_CYEDGE) + Scale(4);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return m;
}

void WinGui::Layout() {
  HWND hwnd = hwnd_.load();
  if (hwnd == nullptr || log_ == nullptr) return;
  RECT rc;
  GetClientRect(hwnd, &rc);
  Metrics m = Measure();
  int w = std::max<int>(rc.right - 2 * m.margin, 0);
  int h = rc.bottom;
  int y = m.margin;
  int row_y = std::max(h - m.margin - m.row_h, y);
  int log_y = y + 2 * (m.label_h + m.spacing);
  int log_h = std::max(row_y - m.spacing - log_y, 0);
  bool follow = LogShowsEnd();

  HDWP dwp = BeginDeferWindowPos(5);
  auto place = [&](HWND control, int x, int cy, int cw, int ch) {
    if (dwp != nullptr) {
      dwp = DeferWindowPos(dwp, control, nullptr, x, cy, cw, ch,
                           SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (dwp == nullptr) {
      SetWindowPos(control, nullptr, x, cy, cw, ch,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
  };
  place(api_label_, m.margin, y, w, m.label_h);
  place(files_label_, m.margin, y + m.label_h + m.spacing, w, m.label_h);
  place(log_, m.margin, log_y, w, log_h);
  // The bottom row: the check box at the left edge, the button at the right
  // edge, both centred in the row's height.
  place(autostart_, m.margin, row_y + (m.row_h - m.check_h) / 2,
        std::min(m.check_w, std::max(w - m.spacing - m.button_w, 0)),
        m.check_h);
  place(sync_, std::max<int>(rc.right - m.margin - m.button_w, m.margin),
        row_y + (m.row_h - m.button_h) / 2, m.button_w, m.button_h);
  if (dwp != nullptr) EndDeferWindowPos(dwp);
  // Rewrapping at the new width moves the lines: keep the end in view.
  if (follow) SendMessageW(log_, WM_VSCROLL, SB_BOTTOM, 0);
}

void WinGui::MinTrackSize(POINT* size) const {
  size->x = Scale(kWindowMinWidth);
  size->y = Scale(kWindowMinHeight);
  HWND hwnd = hwnd_.load();
  if (hwnd == nullptr || sync_ == nullptr) return;
  Metrics m = Measure();
  // What the contents need in the client area, plus the frame around it.
  int client_w = 2 * m.margin + m.check_w + m.spacing + m.button_w;
  int client_h = 2 * m.margin + 2 * (m.label_h + m.spacing) + m.log_min_h +
                 m.spacing + m.row_h;
  RECT window, client;
  GetWindowRect(hwnd, &window);
  GetClientRect(hwnd, &client);
  int frame_w = (window.right - window.left) - client.right;
  int frame_h = (window.bottom - window.top) - client.bottom;
  size->x = std::max<LONG>(size->x, client_w + frame_w);
  size->y = std::max<LONG>(size->y, client_h + frame_h);
}

LRESULT CALLBACK WinGui::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    // The probe of NewGui comes without one.
    if (auto* self = static_cast<WinGui*>(cs->lpCreateParams)) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->hwnd_.store(hwnd);
    }
  }
  auto* self =
      reinterpret_cast<WinGui*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Handle(hwnd, msg, wp, lp);
}

LRESULT WinGui::Handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      Layout();
      return 0;
    case WM_GETMINMAXINFO:
      MinTrackSize(&reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize);
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wp);
      MakeFonts();
      ApplyFonts();
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left,
                   r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      Layout();
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      // The read-only log keeps the white of a text box, not the grey of a
      // label.
      if (reinterpret_cast<HWND>(lp) == log_) {
        HDC dc = reinterpret_cast<HDC>(wp);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED) {
        // The check box has toggled itself already.
        if (LOWORD(wp) == kIdAutoStart && on_autostart_changed_) {
          on_autostart_changed_();
          return 0;
        }
        if (LOWORD(wp) == kIdSync && on_sync_clicked_) {
          on_sync_clicked_();
          return 0;
        }
      }
      break;
    case WM_ACTIVATE:
      // The control that had the keyboard gets it back when the window is
      // active again.
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(hwnd, focus)) focus_ = focus;
      } else if (focus_ != nullptr && IsWindow(focus_)) {
        SetFocus(focus_);
        return 0;
      }
      break;
    case kWakeMessage:
      // The loop runs the queue after this message, as after any other.
      return 0;
    case WM_NCDESTROY:
      hwnd_.store(nullptr);
      api_label_ = files_label_ = log_ = autostart_ = sync_ = focus_ = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

Result<std::unique_ptr<Gui>> NewGui(const GuiOptions& options) {
  auto registered = RegisterWindowClass();
  if (!registered) return Fail(registered.error());
  // Whether there is a screen at all: a hidden window of the class, made
  // and destroyed at once. Without one (Wine without an X display) no
  // window and no message box can be shown, and the caller says so where
  // it can.
  HWND probe =
      CreateWindowExW(0, kClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 1, 1,
                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) {
    DWORD code = GetLastError();
    return Fail("no screen to show a window on (creating a window failed" +
                (code != 0 ? ": " + win::ErrorText(code) : std::string()) +
                ")");
  }
  DestroyWindow(probe);
  return std::unique_ptr<Gui>(new WinGui(options));
}

}  // namespace fraymark
