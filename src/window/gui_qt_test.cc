// The Qt window toolkit, in-process on Qt's offscreen platform: the real
// widgets driven through the Gui interface and Qt Test. The tests every
// module must pass run here over QtDriver (gui_contract_test.h); those
// below are Qt's own: its application object, its widgets' settings,
// layout and sizes.
#include "window/gui_qt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpacerItem>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "window/gui.h"
#include "window/gui_contract_test.h"
#include "window/toolkit_driver_test.h"

namespace fraymark {
namespace {

using testing::ContractDesc;
using testing::MakeModuleGui;

// How long a test waits for the event loop to deliver something before it
// fails; a bound against hanging, not a measure of speed.
constexpr int kWaitMs = static_cast<int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(testing::kWindowWait)
        .count());

// The widgets of a created window, found as a user sees them.
struct Widgets {
  QWidget* window = nullptr;
  QLabel* api = nullptr;
  QLabel* files = nullptr;
  QPlainTextEdit* log = nullptr;
  QCheckBox* check = nullptr;
  QPushButton* button = nullptr;
};

Widgets FindWidgets(const std::string& title) {
  Widgets w;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->isVisible() &&
        top->windowTitle() == QString::fromStdString(title)) {
      EXPECT_EQ(w.window, nullptr) << "two windows titled " << title;
      w.window = top;
    }
  }
  if (w.window == nullptr) {
    ADD_FAILURE() << "no window titled " << title;
    return w;
  }
  const auto labels = w.window->findChildren<QLabel*>();
  if (labels.size() == 2) {
    // Top to bottom.
    const bool first_on_top = labels[0]->y() < labels[1]->y();
    w.api = first_on_top ? labels[0] : labels[1];
    w.files = first_on_top ? labels[1] : labels[0];
  } else {
    ADD_FAILURE() << labels.size() << " labels";
  }
  w.log = w.window->findChild<QPlainTextEdit*>();
  w.check = w.window->findChild<QCheckBox*>();
  w.button = w.window->findChild<QPushButton*>();
  EXPECT_NE(w.log, nullptr);
  EXPECT_NE(w.check, nullptr);
  EXPECT_NE(w.button, nullptr);
  return w;
}

// The Qt toolkit's widgets, read and worked as a user would (Qt Test), for
// the tests that every module must pass (gui_contract_test.h,
// mainwindow_ui_test.h).
class QtDriver : public testing::ToolkitDriver {
 public:
  QtDriver() {
    QObject::connect(&closer_, &QTimer::timeout, [this] { CloseBox(); });
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, [this] {
      fired_ = true;
      if (w_.window != nullptr) w_.window->close();
    });
  }

  bool Find(const std::string& title) override {
    w_ = FindWidgets(title);
    if (w_.log == nullptr || w_.check == nullptr || w_.button == nullptr ||
        w_.api == nullptr) {
      return false;
    }
    return QTest::qWaitForWindowExposed(w_.window);
  }

  std::string Title() override {
    return w_.window->windowTitle().toStdString();
  }
  std::string ApiText() override { return w_.api->text().toStdString(); }
  std::string FilesText() override { return w_.files->text().toStdString(); }
  std::string CheckText() override { return w_.check->text().toStdString(); }
  std::string ButtonText() override { return w_.button->text().toStdString(); }
  bool Checked() override { return w_.check->isChecked(); }
  bool ButtonEnabled() override { return w_.button->isEnabled(); }
  bool WindowVisible() override { return w_.window->isVisible(); }
  std::string LogText() override { return w_.log->toPlainText().toStdString(); }
  bool LogShowsEnd() override {
    QScrollBar* bar = w_.log->verticalScrollBar();
    return bar->value() == bar->maximum();
  }

  void ClickCheck() override { QTest::mouseClick(w_.check, Qt::LeftButton); }
  void ClickButton() override { QTest::mouseClick(w_.button, Qt::LeftButton); }
  void KeyCheck() override {
    w_.check->setFocus();
    QTest::keyClick(w_.check, Qt::Key_Space);
  }
  void KeyButton() override {
    w_.button->setFocus();
    QTest::keyClick(w_.button, Qt::Key_Space);
  }
  void CloseWindow() override { w_.window->close(); }

  bool WaitFor(const std::function<bool()>& done) override {
    return QTest::qWaitFor(done, kWaitMs);
  }
  void Dispatch(std::chrono::milliseconds time) override {
    QTest::qWait(static_cast<int>(time.count()));
  }

  void CloseBoxes(std::function<void(const testing::BoxSeen&)> inspect,
                  bool every_box) override {
    inspect_ = std::move(inspect);
    every_box_ = every_box;
    closer_.start(5);
  }
  int BoxesClosed() override { return boxes_; }

  void ArmWatchdog() override {
    fired_ = false;
    watchdog_.start(kWaitMs);
  }
  bool DisarmWatchdog() override {
    watchdog_.stop();
    return fired_;
  }

 private:
  void CloseBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (!every_box_) closer_.stop();
    ++boxes_;
    if (inspect_) {
      testing::BoxSeen seen;
      seen.title = box->windowTitle().toStdString();
      seen.text = box->text().toStdString();
      seen.plain_text = box->textFormat() == Qt::PlainText;
      seen.error_icon = box->icon() == QMessageBox::Critical;
      seen.one_ok_button = box->standardButtons() == QMessageBox::Ok &&
                           box->buttons().size() == 1;
      seen.modal = box->isModal();
      seen.owned_by_main =
          w_.window != nullptr && box->parentWidget() == w_.window;
      seen.owned_by_none = box->parentWidget() == nullptr;
      inspect_(seen);
    }
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(ok, Qt::LeftButton);
  }

  Widgets w_;
  QTimer closer_;
  std::function<void(const testing::BoxSeen&)> inspect_;
  bool every_box_ = false;
  int boxes_ = 0;
  QTimer watchdog_;
  bool fired_ = false;
};

class QtGuiTest : public ::testing::Test {
 protected:
  void Open(const GuiOptions& options = {}) {
    gui_ = MakeModuleGui(options);
    ASSERT_NE(gui_, nullptr);
    ASSERT_TRUE(gui_->Create(desc_));
    w_ = FindWidgets(desc_.title);
    ASSERT_NE(w_.log, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.window));
  }

  void TearDown() override {
    gui_.reset();
    QCoreApplication::processEvents();
  }

  std::string LogText() const { return w_.log->toPlainText().toStdString(); }

  WindowDesc desc_ = ContractDesc();
  std::unique_ptr<Gui> gui_;
  Widgets w_;
};

TEST(QtGuiAppTest, SecondToolkitReusesTheApplication) {
  auto first = MakeModuleGui();
  ASSERT_NE(first, nullptr);
  QCoreApplication* app = QCoreApplication::instance();
  ASSERT_NE(qobject_cast<QApplication*>(app), nullptr);
  EXPECT_EQ(QCoreApplication::applicationName(), "Fraymark Uploader");
  auto second = MakeModuleGui();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(QCoreApplication::instance(), app);
}

// The window has no icon of its own (the window system shows its default),
// and names its launcher, so that desktops match the window to it.
TEST_F(QtGuiTest, WindowNamesItsLauncherAndHasNoIconOfItsOwn) {
  Open();
  EXPECT_EQ(QGuiApplication::desktopFileName(), "fraymark-uploader");
  EXPECT_TRUE(w_.window->windowIcon().isNull());
}

// The window module as the program opens it: dlopen beside the executable
// (here the test program), its entry point found, the same application.
TEST(QtGuiAppTest, ModuleBesideTheProgramMakesAWorkingToolkit) {
  auto local = MakeModuleGui();
  ASSERT_NE(local, nullptr);
  auto gui = NewGui();
  ASSERT_TRUE(gui) << gui.error().message();
  WindowDesc desc = ContractDesc();
  desc.title = "from the module";
  ASSERT_TRUE((*gui)->Create(desc));
  Widgets w = FindWidgets(desc.title);
  ASSERT_NE(w.log, nullptr);
  (*gui)->AppendLog("through the module\r\n");
  EXPECT_EQ(w.log->toPlainText(), "through the module");
}

// Without a screen the toolkit fails with the reason instead of letting Qt
// abort the process. Each case runs in a fresh process (no application yet)
// with its own environment.
struct DisplayCase {
  const char* name;
  const char* qpa;  // nullptr: unset
  const char* display;
  const char* wayland;
  const char* expected;  // the error, a regular expression
};

class DisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, FailsWithTheReason) {
  const DisplayCase& c = GetParam();
  if (c.wayland && !c.display && !c.qpa) {
    const QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       "/platforms");
    if (!plugins.entryList({"libqwayland*"}).isEmpty()) {
      GTEST_SKIP() << "Qt's Wayland plugin is installed here";
    }
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::SetOrUnsetEnv("QT_QPA_PLATFORM", c.qpa);
        testing::SetOrUnsetEnv("DISPLAY", c.display);
        testing::SetOrUnsetEnv("WAYLAND_DISPLAY", c.wayland);
        auto gui = OpenWindowModule(FraymarkWindowModuleOpen, GuiOptions());
        std::fprintf(stderr, "[%s]\n",
                     gui ? "" : gui.error().message().c_str());
        std::exit(!gui && QCoreApplication::instance() == nullptr ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), std::string("\\[") + c.expected + "\\]");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayTest,
    ::testing::Values(
        DisplayCase{"NoneSet", nullptr, nullptr, nullptr,
                    "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        DisplayCase{"EmptyCountsAsUnset", nullptr, "", "",
                    "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        // No X server answers on display 97 here.
        DisplayCase{"NoServer", nullptr, ":97", nullptr,
                    "cannot connect to the display \":97\""},
        DisplayCase{"NoServerXcbAsked", "xcb", ":97", nullptr,
                    "cannot connect to the display \":97\""},
        DisplayCase{"BadName", nullptr, "nowhere", nullptr,
                    "cannot connect to the display \"nowhere\": not a valid "
                    "display name"},
        DisplayCase{"XcbAskedWithoutDisplay", "xcb", nullptr, "wayland-97",
                    "no display: DISPLAY is not set"},
        DisplayCase{"WaylandWithoutPlugin", nullptr, nullptr, "wayland-97",
                    "no display: DISPLAY is not set and Qt's Wayland "
                    "platform plugin is not installed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QtGuiTest, TextsAndOrder) {
  Open();
  EXPECT_EQ(w_.window->windowTitle().toStdString(), desc_.title);
  // Shown as they are: no markup, no shortcut marks.
  EXPECT_EQ(w_.api->text().toStdString(), desc_.api_text);
  EXPECT_EQ(w_.api->textFormat(), Qt::PlainText);
  EXPECT_EQ(w_.files->text().toStdString(), desc_.files_text);
  EXPECT_EQ(w_.check->text().toStdString(), desc_.autostart_text);
  EXPECT_EQ(w_.button->text().toStdString(), desc_.sync_text);
  EXPECT_FALSE(w_.check->isChecked());
  EXPECT_FALSE(gui_->AutoStartChecked());
  EXPECT_EQ(LogText(), "");
  // Top to bottom: labels, log, then the row; check box left of button.
  EXPECT_LT(w_.api->geometry().bottom(), w_.files->geometry().top());
  EXPECT_LT(w_.files->geometry().bottom(), w_.log->geometry().top());
  EXPECT_LT(w_.log->geometry().bottom(), w_.check->geometry().top());
  EXPECT_LT(w_.check->geometry().right(), w_.button->geometry().left());
}

TEST_F(QtGuiTest, LogBoxSettings) {
  Open();
  EXPECT_TRUE(w_.log->isReadOnly());
  EXPECT_TRUE(w_.log->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(w_.log->textInteractionFlags() & Qt::TextSelectableByKeyboard);
  EXPECT_EQ(w_.log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(w_.log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(w_.log->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  // Consolas where installed, else the system's fixed-width font; 9 pt.
  const QFontInfo font(w_.log->font());
  EXPECT_EQ(font.pointSize(), 9);
  if (QFontInfo(QFont("Consolas")).family() == "Consolas") {
    EXPECT_EQ(font.family(), "Consolas");
  } else {
    EXPECT_EQ(font.family(),
              QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont))
                  .family());
  }
  const QFontMetrics metrics(w_.log->font());
  EXPECT_EQ(metrics.horizontalAdvance('i'), metrics.horizontalAdvance('W'))
      << font.family().toStdString() << " is not fixed-width";
  // A long line without spaces wraps inside the box instead of scrolling.
  gui_->AppendLog(std::string(2000, 'x') + "\r\n");
  EXPECT_EQ(w_.log->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(w_.log->document()->blockCount(), 1);
}

TEST_F(QtGuiTest, LayoutMarginsSpacingAndStretch) {
  Open();
  auto* column = qobject_cast<QVBoxLayout*>(w_.window->layout());
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->contentsMargins(), QMargins(9, 9, 9, 9));
  EXPECT_EQ(column->spacing(), 6);
  ASSERT_EQ(column->count(), 4);
  EXPECT_EQ(column->itemAt(0)->widget(), w_.api);
  EXPECT_EQ(column->itemAt(1)->widget(), w_.files);
  EXPECT_EQ(column->itemAt(2)->widget(), w_.log);
  auto* row = qobject_cast<QHBoxLayout*>(column->itemAt(3)->layout());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_EQ(row->spacing(), 6);
  ASSERT_EQ(row->count(), 3);
  EXPECT_EQ(row->itemAt(0)->widget(), w_.check);
  ASSERT_NE(row->itemAt(1)->spacerItem(), nullptr);
  EXPECT_EQ(row->itemAt(2)->widget(), w_.button);

  // Where the widgets are: 9 from the edges, 6 apart.
  const QSize size = w_.window->size();
  EXPECT_EQ(w_.api->geometry().topLeft(), QPoint(9, 9));
  EXPECT_EQ(w_.files->y(), w_.api->geometry().bottom() + 1 + 6);
  EXPECT_EQ(w_.log->y(), w_.files->geometry().bottom() + 1 + 6);
  EXPECT_EQ(w_.log->x(), 9);
  EXPECT_EQ(w_.log->width(), size.width() - 18);
  EXPECT_EQ(w_.check->x(), 9);
  EXPECT_EQ(w_.button->geometry().right(), size.width() - 1 - 9);
  EXPECT_EQ(w_.button->geometry().bottom(), size.height() - 1 - 9);
  EXPECT_EQ(w_.log->geometry().bottom() + 1 + 6,
            std::min(w_.check->y(), w_.button->y()));

  // Spare height goes to the log alone; spare width moves the button.
  const QRect api = w_.api->geometry(), log = w_.log->geometry(),
              check = w_.check->geometry(), button = w_.button->geometry();
  w_.window->resize(size + QSize(100, 80));
  QTest::qWait(0);
  EXPECT_EQ(w_.api->geometry(), api.adjusted(0, 0, 100, 0));
  EXPECT_EQ(w_.log->geometry(), log.adjusted(0, 0, 100, 80));
  EXPECT_EQ(w_.check->geometry(), check.translated(0, 80));
  EXPECT_EQ(w_.button->geometry(), button.translated(100, 80));
}

TEST_F(QtGuiTest, SizeAndMinimumSize) {
  Open();
  // Outer size where the platform tells the frame; offscreen has none.
  EXPECT_EQ(w_.window->frameGeometry().size(), QSize(680, 420));
  const QSize min = w_.window->minimumSize();
  const QMargins frame = w_.window->windowHandle()->frameMargins();
  EXPECT_EQ(min.width() + frame.left() + frame.right(),
            std::max(560, w_.window->minimumSizeHint().width()));
  EXPECT_EQ(min.height() + frame.top() + frame.bottom(),
            std::max(320, w_.window->minimumSizeHint().height()));

  // At the least size nothing is cut or overlaps.
  w_.window->resize(100, 100);
  QTest::qWait(0);
  EXPECT_EQ(w_.window->size(), min);
  EXPECT_GE(w_.check->width(), w_.check->sizeHint().width());
  EXPECT_GE(w_.button->width(), w_.button->sizeHint().width());
  EXPECT_LT(w_.check->geometry().right(), w_.button->geometry().left());
  EXPECT_GE(w_.files->width(), w_.files->sizeHint().width());
  EXPECT_GT(w_.log->height(), 3 * QFontMetrics(w_.log->font()).height());
}

// A long URL does not widen the window: the label is cut at its edge.
TEST_F(QtGuiTest, LongApiTextKeepsTheMinimum) {
  desc_.api_text = "API: https://example.com/" + std::string(400, 'a');
  Open();
  const QMargins frame = w_.window->windowHandle()->frameMargins();
  EXPECT_EQ(w_.window->minimumSize().width() + frame.left() + frame.right(),
            560);
  EXPECT_EQ(w_.window->frameGeometry().size(), QSize(680, 420));
}

TEST_F(QtGuiTest, AppendKeepsSelectionAndCannotBeUndone) {
  Open();
  gui_->AppendLog("alpha\r\n");
  gui_->AppendLog("beta\r\n");
  QTextCursor selection = w_.log->textCursor();
  selection.setPosition(2);
  selection.setPosition(8, QTextCursor::KeepAnchor);  // "pha" "\n" "be"
  w_.log->setTextCursor(selection);
  gui_->AppendLog("gamma\r\n");
  EXPECT_EQ(w_.log->textCursor().anchor(), 2);
  EXPECT_EQ(w_.log->textCursor().position(), 8);
  EXPECT_EQ(w_.log->textCursor().selectedText(),
            QString("pha") + QChar(QChar::ParagraphSeparator) + "be");
  EXPECT_FALSE(w_.log->document()->isUndoAvailable());
  w_.log->document()->undo();
  QTest::keyClick(w_.log, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(LogText(), "alpha\nbeta\ngamma");
}

TEST_F(QtGuiTest, ViewFollowsTheEndOnlyWhenItShowedTheEnd) {
  Open();
  QScrollBar* bar = w_.log->verticalScrollBar();
  for (int i = 0; i < 200; ++i) {
    gui_->AppendLog("line " + std::to_string(i) + "\r\n");
  }
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The user scrolls up to read: new lines leave the view where it is.
  bar->setValue(10);
  gui_->AppendLog("more\r\n");
  EXPECT_EQ(bar->value(), 10);
  // Back at the end, it follows again.
  bar->setValue(bar->maximum());
  const int before = bar->maximum();
  gui_->AppendLog("and more\r\n");
  EXPECT_GT(bar->maximum(), before);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(QtGuiTest, DefaultCapIsTheDocumentedOne) {
  Open();
  EXPECT_EQ(w_.log->maximumBlockCount(), kLogMaxLines);
}

// Another top-level window (a box without owner left open, say) does not
// keep Run going once the main window is closed.
TEST_F(QtGuiTest, RunEndsWithOtherWindowsOpen) {
  Open();
  QWidget other;
  other.setWindowTitle("other");
  other.show();
  QTimer::singleShot(0, w_.window, [&] { w_.window->close(); });
  QtDriver ui;
  ASSERT_TRUE(ui.Find(desc_.title));
  ui.ArmWatchdog();
  gui_->Run();
  EXPECT_FALSE(ui.DisarmWatchdog());
  testing::ExpectNextBoxWaits(ui, *gui_);
}

}  // namespace

namespace testing {
std::unique_ptr<ToolkitDriver> NewToolkitDriver() {
  return std::make_unique<QtDriver>();
}
}  // namespace testing

}  // namespace fraymark
