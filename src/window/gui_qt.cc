// The window toolkit on Linux: Qt 6 Widgets. Built into a module of its own
// (libfraymark-window.so) that the program opens only in window mode, and
// linked directly into the window tests; both reach it through the C
// interface of gui_module.h.
//
// The application object is made once per process, on the thread that first
// asks for a toolkit, and kept until the process ends. Each Gui owns its main
// window and its queue of functions for the UI thread.
#include "window/gui_qt.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/filename.h"
#include "window/gui.h"
#include "window/gui_module.h"
#include "window/uiqueue.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace fraymark {
namespace {

QString FromUtf8(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Button and check box texts treat '&' as the mark of a shortcut key; the
// texts here are shown as they are.
QString ButtonText(const std::string& s) {
  return FromUtf8(s).replace(QLatin1Char('&'), QLatin1String("&&"));
}

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Whether QT_QPA_PLATFORM names xcb alone ("xcb" or "xcb:option=..."); a
// list ("wayland;xcb") falls back by itself.
bool OnlyXcb(const std::string& platform) {
  return platform == "xcb" || platform.starts_with("xcb:");
}

// Whether Qt's Wayland platform plugin is installed.
bool HasWaylandPlugin() {
  const QDir dir(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                 QLatin1String("/platforms"));
  return !dir.entryList({QStringLiteral("libqwayland*")}, QDir::Files)
              .isEmpty();
}

// Empty when the X display `display` accepts a connection, else why not.
std::string XDisplayProblem(const std::string& display) {
  int screen = 0;
  xcb_connection_t* conn = xcb_connect(display.c_str(), &screen);
  const int error = xcb_connection_has_error(conn);
  xcb_disconnect(conn);
  if (error == 0) return "";
  std::string text = "cannot connect to the display \"" + display + "\"";
  switch (error) {
    case XCB_CONN_ERROR:
      break;  // nothing answers there, or it refused us
    case XCB_CONN_CLOSED_PARSE_ERR:
      text += ": not a valid display name";
      break;
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      text += ": the display has no such screen";
      break;
    default:
      text += ": X connection error " + std::to_string(error);
      break;
  }
  return text;
}

// Where the window will show: the platform plugin that Qt is to use
// (empty: Qt's own choice), or why there is no screen at all. Qt aborts the
// process when its platform cannot start, so the display is tested first.
struct Screen {
  std::string platform;
  std::string problem;
};

Screen ChooseScreen() {
  const std::string platform = Getenv("QT_QPA_PLATFORM");
  const std::string display = Getenv("DISPLAY");
  const std::string wayland = Getenv("WAYLAND_DISPLAY");
  if (!platform.empty()) {
    // The user's choice; only an X display can be tested here.
    if (!OnlyXcb(platform)) return {};
    if (display.empty()) return {"", "no display: DISPLAY is not set"};
    return {"", XDisplayProblem(display)};
  }
  if (display.empty() && wayland.empty()) {
    return {"", "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"};
  }
  const bool can_wayland = !wayland.empty() && HasWaylandPlugin();
  if (!display.empty()) {
    std::string problem = XDisplayProblem(display);
    if (problem.empty()) return {can_wayland ? "" : "xcb", ""};
    if (!can_wayland) return {"", problem};
    return {"wayland", ""};
  }
  if (!can_wayland) {
    return {"",
            "no display: DISPLAY is not set and Qt's Wayland platform "
            "plugin is not installed"};
  }
  return {"wayland", ""};
}

// Qt ends the process (a fatal message, then abort) when its platform
// cannot start after the display check passed: the X server goes away
// between the check and Qt's own connection, or the platform plugin lacks
// a library (a newer Qt's xcb plugin without libxcb-cursor0). Instead, while
// the application object is made, a fatal message starts this program
// afresh with the same command line and FRAYMARK_QT_FAILED_VARIABLE set to
// Qt's message, and the program opens the GTK module. Window mode makes
// its window before anything else (no thread, no pass), so nothing is cut
// short; should the start fail, Qt ends the process as before.
QtMessageHandler qt_handler = nullptr;

void HandleQtMessage(QtMsgType type, const QMessageLogContext& context,
                     const QString& message) {
  if (qt_handler != nullptr) {
    qt_handler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
  if (type != QtFatalMsg) return;
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  std::vector<char*> argv;
  // The arguments, each ended by a NUL (the string's own ends the last).
  for (size_t at = 0; at < cmdline.size();) {
    argv.push_back(const_cast<char*>(cmdline.data() + at));
    const size_t end = cmdline.find('\0', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (argv.empty()) return;
  argv.push_back(nullptr);
  const QByteArray text = message.toUtf8();
  if (::setenv(FRAYMARK_QT_FAILED_VARIABLE, text.constData(), 1) != 0) return;
  ::execv("/proc/self/exe", argv.data());
  (void)::unsetenv(FRAYMARK_QT_FAILED_VARIABLE);
}

// The application object, made once per process. QApplication keeps
// references to argc and argv for its whole life.
QApplication* Application(std::string* error) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    return app;
  }
  if (QCoreApplication::instance() != nullptr) {
    *error = "the process already has a non-GUI Qt application object";
    return nullptr;
  }
  const Screen screen = ChooseScreen();
  if (!screen.problem.empty()) {
    *error = screen.problem;
    return nullptr;
  }
  static std::string platform = screen.platform;
  static char arg0[] = "FraymarkUploader";
  static char arg1[] = "-platform";
  static const bool forced = !platform.empty();
  static char* argv[] = {arg0, forced ? arg1 : nullptr,
                         forced ? platform.data() : nullptr, nullptr};
  static int argc = forced ? 3 : 1;
  QApplication::setApplicationName(QStringLiteral("Fraymark Uploader"));
  // The launcher's name (fraymark-uploader.desktop), by which Wayland
  // compositors and X11 desktops match the window to the launcher.
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileId));
  qt_handler = qInstallMessageHandler(HandleQtMessage);
  static QApplication* app = new QApplication(argc, argv);
  qInstallMessageHandler(qt_handler);
  return app;
}

// The log box's font: Consolas 9 pt where it is installed, else the
// system's fixed-width font at 9 pt.
QFont LogFont() {
  QFont consolas(QStringLiteral("Consolas"), kLogFontPoints);
  if (QFontInfo(consolas).family().compare(QLatin1String("Consolas"),
                                           Qt::CaseInsensitive) == 0) {
    return consolas;
  }
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSize(kLogFontPoints);
  return fixed;
}

// The main window. Closing it ends the message loop of Run, whatever other
// top-level windows exist. Its first size is an outer size: once the
// window system tells the frame's size, the client area gives way to it.
class MainWidget : public QWidget {
 public:
  MainWidget() { resize(kWindowWidth, kWindowHeight); }

  // Shows the window and runs the application's loop until it is closed.
  void Run() {
    running_ = true;
    show();
    QApplication::exec();
    running_ = false;
  }

  // The least client size: the outer minimum less the frame, or what the
  // contents need when that is more.
  void UpdateMinimumSize() {
    const QMargins frame = FrameMargins();
    const QSize outer_min(kWindowMinWidth - frame.left() - frame.right(),
                          kWindowMinHeight - frame.top() - frame.bottom());
    setMinimumSize(outer_min.expandedTo(minimumSizeHint()));
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    // Ends Run's loop alone: quit would also close every other top-level
    // window, and exit outside the loop would make the next loop that
    // starts (a message box's) end at once.
    if (event->isAccepted() && running_) QCoreApplication::exit(0);
  }

  bool event(QEvent* event) override {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Move:
        FitFrame();
        break;
      case QEvent::Resize:
        // Once the user has sized the window, its size is theirs.
        if (size() != QSize(kWindowWidth, kWindowHeight)) framed_ = true;
        break;
      default:
        break;
    }
    return handled;
  }

 private:
  QMargins FrameMargins() const {
    return windowHandle() ? windowHandle()->frameMargins() : QMargins();
  }

  // Makes the first outer size 680 x 420 once the frame is known.
  void FitFrame() {
    if (framed_) return;
    const QMargins frame = FrameMargins();
    if (frame.isNull()) return;
    framed_ = true;
    UpdateMinimumSize();
    resize(QSize(kWindowWidth - frame.left() - frame.right(),
                 kWindowHeight - frame.top() - frame.bottom())
               .expandedTo(minimumSize()));
  }

  bool framed_ = false;
  bool running_ = false;  // Run's loop is running
};

// Runs a UI queue's pending functions on the UI thread when it receives the
// wake-up event that Wake posts from any thread.
class Waker : public QObject {
 public:
  explicit Waker(UiQueue* queue) : queue_(queue) {}

  void Wake() {
    auto* event = new QEvent(kWakeUp);
    // Qt hands a posted event to the UI thread under its own locks, which
    // ThreadSanitizer cannot see in Qt's uninstrumented libraries; a
    // ThreadSanitizer build is told of the hand-off, so that the event and
    // what this thread did before count as seen by the UI thread.
#if defined(__SANITIZE_THREAD__)
    __tsan_release(event);
#endif
    QCoreApplication::postEvent(this, event);
  }

  bool event(QEvent* event) override {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(event);
#endif
    if (event->type() != kWakeUp) return QObject::event(event);
    queue_->RunPending();
    return true;
  }

 private:
  static constexpr QEvent::Type kWakeUp = QEvent::User;
  UiQueue* queue_;
};

class QtGui : public Gui {
 public:
  explicit QtGui(const GuiOptions& options)
      : options_(options), waker_(std::make_unique<Waker>(&queue_)) {}

  ~QtGui() override {
    // The window first: its handlers may refer to what the caller owns,
    // and pending wake-ups die with waker_.
    window_.reset();
  }

  Status Create(const WindowDesc& desc) override {
    if (window_) return Fail("the main window exists already");
    desc_ = desc;
    auto window = std::make_unique<MainWidget>();
    window->setWindowTitle(FromUtf8(desc_.title));

    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(kWindowMargin, kWindowMargin, kWindowMargin,
                               kWindowMargin);
    column->setSpacing(kWindowSpacing);

    column->addWidget(NewLabel(desc_.api_text));
    column->addWidget(NewLabel(desc_.files_text));

    log_ = new QPlainTextEdit;
    log_->setAccessibleName(QString::fromUtf8(kLogAccessibleName));
    log_->setReadOnly(true);
    log_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                  Qt::TextSelectableByKeyboard);
    log_->setUndoRedoEnabled(false);
    log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Paths have no spaces to break at: wrap inside words when needed.
    log_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    log_->setMaximumBlockCount(std::max(0, options_.log_max_lines));
    log_->setFont(LogFont());
    column->addWidget(log_, 1);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kWindowSpacing);
    check_ = new QCheckBox(ButtonText(desc_.autostart_text));
    // toggled comes once per change of state, from a click as from
    // setChecked, and before clicked: the handler sees the new state.
    QObject::connect(check_, &QCheckBox::toggled, check_, [this](bool) {
      if (desc_.on_autostart_changed) desc_.on_autostart_changed();
    });
    row->addWidget(check_);
    row->addStretch(1);
    button_ = new QPushButton(ButtonText(desc_.sync_text));
    QObject::connect(button_, &QPushButton::clicked, button_, [this] {
      if (desc_.on_sync_clicked) desc_.on_sync_clicked();
    });
    row->addWidget(button_);
    column->addLayout(row);

    window_ = std::move(window);
    window_->show();
    window_->UpdateMinimumSize();
    return {};
  }

  bool AutoStartChecked() override { return check_ && check_->isChecked(); }

  void SetAutoStartChecked(bool checked) override {
    if (check_ == nullptr || check_->isChecked() == checked) return;
    check_->setChecked(checked);
  }

  void Post(std::function<void()> fn) override {
    if (queue_.Push(std::move(fn))) ScheduleDrain();
  }

  void AppendLog(const std::string& text) override {
    if (log_ == nullptr) return;
    // Lines come with "\r\n": one block per line, and the break of the last
    // line waits until more text follows, so that no empty line shows at
    // the bottom and the line cap counts lines.
    QString piece = FromUtf8(text);
    piece.remove(QLatin1Char('\r'));
    const bool ends_line = piece.endsWith(QLatin1Char('\n'));
    if (ends_line) piece.chop(1);

    QScrollBar* bar = log_->verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum();
    // A cursor of its own, so the user's selection stays where it is.
    QTextCursor cursor(log_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (line_open_) cursor.insertBlock();
    cursor.insertText(piece);
    cursor.endEditBlock();
    line_open_ = ends_line;
    if (at_end) bar->setValue(bar->maximum());
  }

  void ShowErrorBox(bool owned, const std::string& title,
                    const std::string& text) override {
    QWidget* owner = owned ? window_.get() : nullptr;
    QMessageBox box(QMessageBox::Critical, FromUtf8(title), FromUtf8(text),
                    QMessageBox::Ok, owner);
    box.setTextFormat(Qt::PlainText);
    // The box's own loop dispatches Qt's events, wake-ups included: the
    // queued functions wait until it is dismissed, then run in order.
    queue_.Hold();
    box.exec();
    queue_.Release();
    ScheduleDrain();
  }

  void Run() override {
    if (!window_) return;
    QApplication::setQuitOnLastWindowClosed(true);
    window_->Run();
  }

 private:
  QLabel* NewLabel(const std::string& text) {
    auto* label = new QLabel(FromUtf8(text));
    label->setTextFormat(Qt::PlainText);
    // A long URL is cut at the window's edge rather than widening it.
    label->setMinimumWidth(1);
    return label;
  }

  // Runs the queue from Qt's event loop, as soon as it dispatches events.
  void ScheduleDrain() { waker_->Wake(); }

  GuiOptions options_;
  WindowDesc desc_;
  UiQueue queue_;
  // The receiver of the wake-ups: it lives on the UI thread, and the
  // wake-ups still pending when it goes are dropped with it.
  std::unique_ptr<Waker> waker_;
  std::unique_ptr<MainWidget> window_;
  QPlainTextEdit* log_ = nullptr;  // owned by window_
  QCheckBox* check_ = nullptr;     // owned by window_
  QPushButton* button_ = nullptr;  // owned by window_
  bool line_open_ = false;         // the last line's break is still due
};

}  // namespace
}  // namespace fraymark

// The module's one visible symbol.
extern "C" __attribute__((visibility("default"))) int FraymarkWindowModuleOpen(
    int abi, int log_max_lines, FraymarkWindowModule* module, char* error,
    size_t error_size) {
  return fraymark::OpenModuleToolkit(
      abi, log_max_lines, module, error, error_size,
      [](std::string* why) { return fraymark::Application(why) != nullptr; },
      [](const fraymark::GuiOptions& options)
          -> std::unique_ptr<fraymark::Gui> {
        return std::make_unique<fraymark::QtGui>(options);
      });
}
