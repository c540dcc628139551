// The Qt window toolkit, in-process on Qt's offscreen platform: the real
// widgets driven through the Gui interface and Qt Test.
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
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/qt_testutil.h"
#include "window/gui.h"

namespace fraymark {
namespace {

// How long a test waits for the event loop to deliver something before it
// fails; a bound against hanging, not a measure of speed.
constexpr int kWaitMs = 10000;

// The Qt toolkit through the module's C interface, as the program works it
// (the module's code is linked in here instead of opened).
std::unique_ptr<Gui> MakeGui(const GuiOptions& options = {}) {
  auto gui = OpenWindowModule(FraymarkWindowModuleOpen, options);
  EXPECT_TRUE(gui) << gui.error().message();
  return gui ? std::move(*gui) : nullptr;
}

// The texts of the real window on Linux.
WindowDesc Desc() {
  WindowDesc desc;
  desc.title = "Fraymark Uploader 0.3.0";
  desc.api_text = "API: https://fraymark.example/api?a=1&b=<2>";
  desc.files_text =
      "Watching 2 SavedVariables file(s) — WoW writes on /reload or logout";
  desc.autostart_text = "Start at login (runs in background)";
  desc.sync_text = "Sync now";
  return desc;
}

// The widgets of a created window, found as a user sees them.
struct Widgets {
  QWidget* window = nullptr;
  QLabel* api = nullptr;
  QLabel* files = nullptr;
  QPlainTextEdit* log = nullptr;
  QCheckBox* check = nullptr;
  QPushButton* button = nullptr;
};

Widgets Find(const std::string& title) {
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

class QtGuiTest : public ::testing::Test {
 protected:
  void Open(const GuiOptions& options = {}) {
    gui_ = MakeGui(options);
    ASSERT_NE(gui_, nullptr);
    desc_.on_autostart_changed = [this] {
      ++autostart_events_;
      seen_states_.push_back(gui_->AutoStartChecked());
      if (on_autostart_) on_autostart_();
    };
    desc_.on_sync_clicked = [this] { ++sync_clicks_; };
    ASSERT_TRUE(gui_->Create(desc_));
    w_ = Find(desc_.title);
    ASSERT_NE(w_.log, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.window));
  }

  void TearDown() override {
    gui_.reset();
    QCoreApplication::processEvents();
  }

  std::string LogText() const { return w_.log->toPlainText().toStdString(); }

  WindowDesc desc_ = Desc();
  std::unique_ptr<Gui> gui_;
  Widgets w_;
  int autostart_events_ = 0;
  std::vector<bool> seen_states_;
  std::function<void()> on_autostart_;
  int sync_clicks_ = 0;
};

TEST(QtGuiAppTest, SecondToolkitReusesTheApplication) {
  auto first = MakeGui();
  ASSERT_NE(first, nullptr);
  QCoreApplication* app = QCoreApplication::instance();
  ASSERT_NE(qobject_cast<QApplication*>(app), nullptr);
  EXPECT_EQ(QCoreApplication::applicationName(), "Fraymark Uploader");
  auto second = MakeGui();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(QCoreApplication::instance(), app);
  // Both can make and run their own window on the one application.
  WindowDesc a = Desc(), b = Desc();
  a.title = "first";
  b.title = "second";
  ASSERT_TRUE(first->Create(a));
  ASSERT_TRUE(second->Create(b));
  EXPECT_FALSE(first->Create(a)) << "a second window from one toolkit";
  bool ran = false;
  second->Post([&] { ran = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, kWaitMs));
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
  auto local = MakeGui();
  ASSERT_NE(local, nullptr);
  auto gui = NewGui();
  ASSERT_TRUE(gui) << gui.error().message();
  WindowDesc desc = Desc();
  desc.title = "from the module";
  ASSERT_TRUE((*gui)->Create(desc));
  Widgets w = Find(desc.title);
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

void SetOrUnset(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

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
        SetOrUnset("QT_QPA_PLATFORM", c.qpa);
        SetOrUnset("DISPLAY", c.display);
        SetOrUnset("WAYLAND_DISPLAY", c.wayland);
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

struct AppendCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string shown;
};

class AppendTest : public QtGuiTest,
                   public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendTest, OneLinePerLine) {
  Open();
  for (const std::string& piece : GetParam().pieces) gui_->AppendLog(piece);
  EXPECT_EQ(LogText(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppendTest,
    ::testing::Values(
        AppendCase{"One", {"21:05:03  x\r\n"}, "21:05:03  x"},
        AppendCase{"Two", {"a\r\n", "b\r\n"}, "a\nb"},
        AppendCase{"TwoInOnePiece", {"a\r\nb\r\n"}, "a\nb"},
        AppendCase{"LineInPieces", {"par", "tial\r\n", "x\r\n"}, "partial\nx"},
        AppendCase{"EmptyLineKept", {"a\r\n", "\r\n", "b\r\n"}, "a\n\nb"},
        AppendCase{"BareLineFeed", {"a\n", "b\n"}, "a\nb"},
        AppendCase{"Utf8", {"no api_url — débug\r\n"}, "no api_url — débug"}),
    [](const auto& info) { return std::string(info.param.name); });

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

class LogCapTest : public QtGuiTest,
                   public ::testing::WithParamInterface<int> {};

TEST_P(LogCapTest, KeepsTheNewestAndKeepsShowingNewOnes) {
  const int cap = GetParam();
  Open(GuiOptions{.log_max_lines = cap});
  auto expected = [&](int last) {
    std::string text;
    for (int i = last - cap + 1; i <= last; ++i) {
      if (!text.empty()) text += "\n";
      text += "line " + std::to_string(i);
    }
    return text;
  };
  for (int i = 1; i <= 3 * cap + 2; ++i) {
    gui_->AppendLog("line " + std::to_string(i) + "\r\n");
  }
  EXPECT_EQ(LogText(), expected(3 * cap + 2));
  gui_->AppendLog("line " + std::to_string(3 * cap + 3) + "\r\n");
  EXPECT_EQ(LogText(), expected(3 * cap + 3));
  EXPECT_EQ(w_.log->verticalScrollBar()->value(),
            w_.log->verticalScrollBar()->maximum());
}

INSTANTIATE_TEST_SUITE_P(Caps, LogCapTest, ::testing::Values(1, 5, 100));

TEST_F(QtGuiTest, DefaultCapIsTheDocumentedOne) {
  Open();
  EXPECT_EQ(w_.log->maximumBlockCount(), kLogMaxLines);
}

TEST_F(QtGuiTest, SetAutoStartCheckedRaisesOncePerChange) {
  Open();
  gui_->SetAutoStartChecked(false);  // already so
  EXPECT_EQ(autostart_events_, 0);
  gui_->SetAutoStartChecked(true);
  EXPECT_EQ(autostart_events_, 1);
  EXPECT_TRUE(gui_->AutoStartChecked());
  EXPECT_TRUE(w_.check->isChecked());
  gui_->SetAutoStartChecked(true);
  EXPECT_EQ(autostart_events_, 1);
  gui_->SetAutoStartChecked(false);
  EXPECT_EQ(autostart_events_, 2);
  // The handler ran at once and saw the new state each time.
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false));
}

TEST_F(QtGuiTest, UserTogglesRaiseOncePerToggle) {
  Open();
  QTest::mouseClick(w_.check, Qt::LeftButton);
  EXPECT_EQ(autostart_events_, 1);
  EXPECT_TRUE(gui_->AutoStartChecked());
  QTest::mouseClick(w_.check, Qt::LeftButton);
  EXPECT_EQ(autostart_events_, 2);
  w_.check->setFocus();
  QTest::keyClick(w_.check, Qt::Key_Space);
  EXPECT_EQ(autostart_events_, 3);
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false, true));
}

// The handler may set the box back from inside (after a failed write):
// that raises one more event and the box ends as set.
TEST_F(QtGuiTest, HandlerRevertsTheBox) {
  Open();
  bool revert = true;
  on_autostart_ = [&] {
    if (std::exchange(revert, false)) {
      gui_->SetAutoStartChecked(!gui_->AutoStartChecked());
    }
  };
  QTest::mouseClick(w_.check, Qt::LeftButton);
  EXPECT_FALSE(w_.check->isChecked());
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false));
  QTest::mouseClick(w_.check, Qt::LeftButton);
  EXPECT_TRUE(w_.check->isChecked());
  EXPECT_THAT(seen_states_, ::testing::ElementsAre(true, false, true));
}

TEST_F(QtGuiTest, SyncButtonRaisesOncePerClick) {
  Open();
  QTest::mouseClick(w_.button, Qt::LeftButton);
  EXPECT_EQ(sync_clicks_, 1);
  QTest::mouseClick(w_.button, Qt::LeftButton);
  EXPECT_EQ(sync_clicks_, 2);
  w_.button->setFocus();
  QTest::keyClick(w_.button, Qt::Key_Space);
  EXPECT_EQ(sync_clicks_, 3);
  EXPECT_EQ(autostart_events_, 0);
}

TEST_F(QtGuiTest, PostRunsLaterInOrder) {
  Open();
  std::vector<int> ran;
  gui_->Post([&] { ran.push_back(1); });
  gui_->Post([&] {
    ran.push_back(2);
    // Posted from a queued function: after those queued before it.
    gui_->Post([&] { ran.push_back(4); });
  });
  gui_->Post([&] { ran.push_back(3); });
  EXPECT_TRUE(ran.empty()) << "ran on the posting call";
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 4; }, kWaitMs));
  EXPECT_THAT(ran, ::testing::ElementsAre(1, 2, 3, 4));
}

// Lines logged on several threads reach the log in the order of logging.
TEST_F(QtGuiTest, LinesFromOtherThreadsArriveInLoggingOrder) {
  Open();
  constexpr int kThreads = 4, kLines = 300;
  std::mutex order;  // logging order: the order of the numbers
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLines; ++i) {
        std::lock_guard<std::mutex> lock(order);
        std::string line = std::to_string(next++) + "\r\n";
        gui_->Post([this, line] { gui_->AppendLog(line); });
      }
    });
  }
  // The UI thread keeps dispatching while they log.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w_.log->document()->blockCount() == kThreads * kLines; },
      kWaitMs));
  for (auto& t : threads) t.join();
  QCoreApplication::processEvents();
  const QStringList lines = w_.log->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), kThreads * kLines);
  for (int i = 0; i < kThreads * kLines; ++i) {
    ASSERT_EQ(lines[i], QString::number(i)) << "at line " << i;
  }
}

struct BoxCase {
  const char* name;
  bool owned;
};

class ErrorBoxTest : public QtGuiTest,
                     public ::testing::WithParamInterface<BoxCase> {};

TEST_P(ErrorBoxTest, ModalErrorBoxWithOneOkButton) {
  Open();
  const std::string text = "Could not update the startup setting:\n<b>x</b>";
  testing::ModalCloser closer([&](QMessageBox* box) {
    EXPECT_EQ(box->windowTitle(), "Fraymark Uploader");
    EXPECT_EQ(box->text().toStdString(), text);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->parentWidget(), GetParam().owned ? w_.window : nullptr);
    EXPECT_TRUE(box->isModal());
  });
  gui_->ShowErrorBox(GetParam().owned, "Fraymark Uploader", text);
  EXPECT_EQ(closer.boxes(), 1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorBoxTest,
                         ::testing::Values(BoxCase{"Owned", true},
                                           BoxCase{"NoOwner", false}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A box of a toolkit without a window (fatalBox's case).
TEST(QtGuiAppTest, ErrorBoxWithoutWindow) {
  auto gui = MakeGui();
  ASSERT_NE(gui, nullptr);
  testing::ModalCloser closer([](QMessageBox* box) {
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->text(), "config.json: bad");
  });
  gui->ShowErrorBox(true, "Fraymark Uploader", "config.json: bad");
  EXPECT_EQ(closer.boxes(), 1);
}

// Queued functions wait while an error box is open and run after it in
// order, those queued before it first.
TEST_F(QtGuiTest, QueueWaitsWhileErrorBoxIsOpen) {
  Open();
  gui_->Post([this] { gui_->AppendLog("before\r\n"); });
  std::string shown_while_open = "not inspected";
  testing::ModalCloser closer([&](QMessageBox*) {
    std::thread logger([this] {
      for (int i = 1; i <= 3; ++i) {
        const std::string line = "during " + std::to_string(i) + "\r\n";
        gui_->Post([this, line] { gui_->AppendLog(line); });
      }
    });
    logger.join();
    // The box's own loop dispatches the wake-ups meanwhile.
    QTest::qWait(50);
    shown_while_open = LogText();
  });
  gui_->ShowErrorBox(true, "Fraymark Uploader", "failed");
  EXPECT_EQ(shown_while_open, "");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w_.log->document()->blockCount() == 4; }, kWaitMs));
  EXPECT_EQ(LogText(), "before\nduring 1\nduring 2\nduring 3");
  // The queue works as before after the box.
  gui_->Post([this] { gui_->AppendLog("after\r\n"); });
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w_.log->document()->blockCount() == 5; }, kWaitMs));
}

// Ends a loop that should have ended by itself, so that a fault fails the
// test instead of hanging it.
class Watchdog {
 public:
  Watchdog() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      fired_ = true;
      QCoreApplication::exit(1);
    });
    timer_.start(kWaitMs);
  }
  bool fired() const { return fired_; }

 private:
  QTimer timer_;
  bool fired_ = false;
};

// A message box after the loop has ended waits for the user: nothing of
// the loop's end is left over to end the box's loop at once.
void ExpectNextBoxWaits(Gui& gui) {
  testing::ModalCloser closer([&](QMessageBox*) {});
  gui.ShowErrorBox(false, "Fraymark Uploader", "after the loop");
  EXPECT_EQ(closer.boxes(), 1) << "the box did not wait for the user";
}

TEST_F(QtGuiTest, RunEndsWhenTheWindowIsClosed) {
  Open();
  // Closed from a function queued on another thread: the queue is served
  // by Run's loop, and closing the window ends it.
  bool ran = false;
  std::thread closer([&] {
    gui_->Post([&] {
      ran = true;
      w_.window->close();
    });
  });
  Watchdog watchdog;
  gui_->Run();
  closer.join();
  EXPECT_FALSE(watchdog.fired());
  EXPECT_TRUE(ran);
  EXPECT_FALSE(w_.window->isVisible());
  ExpectNextBoxWaits(*gui_);
}

// Another top-level window (a box without owner left open, say) does not
// keep Run going once the main window is closed.
TEST_F(QtGuiTest, RunEndsWithOtherWindowsOpen) {
  Open();
  QWidget other;
  other.setWindowTitle("other");
  other.show();
  QTimer::singleShot(0, w_.window, [&] { w_.window->close(); });
  {
    Watchdog watchdog;
    gui_->Run();
    EXPECT_FALSE(watchdog.fired());
  }
  ExpectNextBoxWaits(*gui_);
}

// Closing the window outside Run leaves later loops alone too.
TEST_F(QtGuiTest, CloseOutsideRunEndsNoLaterLoop) {
  Open();
  w_.window->close();
  ExpectNextBoxWaits(*gui_);
}

// Functions still queued when the toolkit goes are dropped, not run on
// freed memory; the module hands each back across its C interface, so that
// what it holds is freed.
TEST(QtGuiAppTest, QueuedFunctionsDieWithTheToolkit) {
  auto gui = MakeGui();
  ASSERT_NE(gui, nullptr);
  ASSERT_TRUE(gui->Create(Desc()));
  bool ran = false;
  auto held = std::make_shared<int>(0);
  gui->Post([&ran, held] { ran = true; });
  EXPECT_EQ(held.use_count(), 2);
  gui.reset();
  QTest::qWait(10);
  EXPECT_FALSE(ran);
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace fraymark
