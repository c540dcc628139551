// The main window on the real Qt toolkit, in-process on Qt's offscreen
// platform: MainWindow over the Qt Gui, with a fake start-at-login store and
// fake passes and watch, driven with Qt Test as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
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
#include "sync/sync.h"
#include "testing/qt_testutil.h"
#include "testing/testutil.h"
#include "version.h"
#include "window/autostart.h"
#include "window/gui.h"
#include "window/gui_qt.h"
#include "window/mainwindow.h"

namespace fraymark {
namespace {

constexpr int kWaitMs = 10000;  // a bound against hanging, not a speed test
constexpr char kStamp[] = "21:05:03  ";
#define EM_DASH "\xe2\x80\x94"

class MainWindowQtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real passes of the screenshot read the state file from here.
    setenv("XDG_CONFIG_HOME", config_home_.path().c_str(), 1);
  }

  // Opens the window over the real toolkit. `sync` is the pass (a fake
  // one that logs "pass N" unless given).
  void Open(std::function<void()> sync = nullptr) {
    auto gui = OpenWindowModule(FraymarkWindowModuleOpen, GuiOptions());
    ASSERT_TRUE(gui) << gui.error().message();
    gui_ = std::move(*gui);
    WindowEnv env;
    env.gui = gui_.get();
    env.autostart_enabled = [this] { return stored_; };
    env.set_autostart = [this](bool enabled) -> Status {
      writes_.push_back(enabled);
      if (store_error_) return Fail(*store_error_);
      stored_ = enabled;
      return {};
    };
    env.autostart_label = AutoStartLabel();
    env.sync = sync ? sync : [this] { logf("pass %d", ++passes_); };
    env.watch = [this](std::function<void()>) -> Status {
      for (const std::string& file : files_) {
        logf("watching %s",
             std::filesystem::path(file).parent_path().string().c_str());
      }
      if (watch_error_) return Fail(*watch_error_);
      std::unique_lock<std::mutex> lock(mu_);
      released_cv_.wait(lock, [this] { return released_; });
      return {};
    };
    env.start_thread = [this](std::function<void()> fn) {
      threads_.emplace_back(std::move(fn));
    };
    env.local_now = [] {
      std::tm t{};
      t.tm_hour = 21;
      t.tm_min = 5;
      t.tm_sec = 3;
      return t;
    };
    window_ =
        std::make_unique<MainWindow>(std::move(env), cfg_, files_, has_client_);
    ASSERT_TRUE(window_->Open());
    FindWidgets();
  }

  void TearDown() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    released_cv_.notify_all();
    for (auto& t : threads_) t.join();
    QCoreApplication::processEvents();
    SetLogSink(WriteLineToStdout);
    window_.reset();
    gui_.reset();
    QCoreApplication::processEvents();
  }

  void FindWidgets() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->isVisible() && top->windowTitle().startsWith("Fraymark")) {
        main_ = top;
      }
    }
    ASSERT_NE(main_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main_));
    auto labels = main_->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    std::sort(labels.begin(), labels.end(),
              [](QLabel* a, QLabel* b) { return a->y() < b->y(); });
    api_ = labels[0];
    files_label_ = labels[1];
    log_ = main_->findChild<QPlainTextEdit*>();
    check_ = main_->findChild<QCheckBox*>();
    button_ = main_->findChild<QPushButton*>();
    ASSERT_NE(log_, nullptr);
    ASSERT_NE(check_, nullptr);
    ASSERT_NE(button_, nullptr);
  }

  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (const QString& line : log_->toPlainText().split('\n')) {
      if (!line.isEmpty()) lines.push_back(line.toStdString());
    }
    return lines;
  }

  // Waits until the log shows `line` (with its time stamp).
  bool WaitForLine(const std::string& line) {
    return QTest::qWaitFor(
        [&] {
          const auto lines = LogLines();
          return std::find(lines.begin(), lines.end(), kStamp + line) !=
                 lines.end();
        },
        kWaitMs);
  }

  // The start-up is over once the fake watch has said what it watches.
  bool WaitForStartUp() {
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
  std::optional<std::string> store_error_;
  std::vector<bool> writes_;
  std::atomic<int> passes_{0};
  std::optional<std::string> watch_error_;
  std::mutex mu_;
  std::condition_variable released_cv_;
  bool released_ = false;  // guarded by mu_
  std::vector<std::thread> threads_;

  std::unique_ptr<Gui> gui_;
  std::unique_ptr<MainWindow> window_;
  QWidget* main_ = nullptr;
  QLabel* api_ = nullptr;
  QLabel* files_label_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QCheckBox* check_ = nullptr;
  QPushButton* button_ = nullptr;
};

std::vector<std::string> Stamped(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(kStamp + line);
  return out;
}

struct StartCase {
  const char* name;
  std::string api_url, api_key;
  int file_count;
  std::string api_label;
  std::vector<std::string> log;  // between the found lines and the pass
};

class StartUpTest : public MainWindowQtTest,
                    public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpTest, LabelsAndLogOrder) {
  const StartCase& c = GetParam();
  cfg_.api_url = c.api_url;
  cfg_.api_key = c.api_key;
  has_client_ = !c.api_url.empty();
  files_.resize(c.file_count);
  Open();
  ASSERT_TRUE(WaitForStartUp());
  EXPECT_EQ(main_->windowTitle(), "Fraymark Uploader " FRAYMARK_VERSION);
  EXPECT_EQ(api_->text().toStdString(), c.api_label);
  EXPECT_EQ(files_label_->text().toStdString(),
            "Watching " + std::to_string(c.file_count) +
                " SavedVariables file(s) " EM_DASH
                " WoW writes on /reload or logout");
  EXPECT_EQ(check_->text(), "Start at login (runs in background)");
  EXPECT_EQ(button_->text(), "Sync now");
  EXPECT_FALSE(check_->isChecked());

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

TEST_F(MainWindowQtTest, StoredSettingShownWithoutWriteOrLog) {
  stored_ = true;
  Open();
  ASSERT_TRUE(WaitForStartUp());
  EXPECT_TRUE(check_->isChecked());
  EXPECT_TRUE(writes_.empty());
  for (const auto& line : LogLines()) {
    EXPECT_EQ(line.find("Auto-start"), std::string::npos) << line;
  }
}

TEST_F(MainWindowQtTest, TickAndUntickWriteTheSettingAndLog) {
  Open();
  ASSERT_TRUE(WaitForStartUp());
  QTest::mouseClick(check_, Qt::LeftButton);
  ASSERT_TRUE(WaitForLine("Auto-start ENABLED " EM_DASH
                          " the uploader will run in the background at each "
                          "login."));
  EXPECT_TRUE(stored_);
  QTest::mouseClick(check_, Qt::LeftButton);
  ASSERT_TRUE(WaitForLine("Auto-start disabled."));
  EXPECT_FALSE(stored_);
  EXPECT_THAT(writes_, ::testing::ElementsAre(true, false));
  EXPECT_FALSE(check_->isChecked());
}

// The store refuses: the box says why, the check box goes back, nothing is
// logged; lines logged meanwhile on another thread follow the box in
// order; ticking again tries again.
TEST_F(MainWindowQtTest, FailedWriteShowsBoxRevertsAndTriesAgain) {
  store_error_ = "open ~/.config/autostart: permission denied";
  Open();
  ASSERT_TRUE(WaitForStartUp());
  const auto before = LogLines();

  std::vector<std::string> shown_while_open;
  int inspected = 0;
  testing::ModalCloser closer(
      [&](QMessageBox* box) {
        EXPECT_EQ(box->windowTitle(), "Fraymark Uploader");
        EXPECT_EQ(box->text().toStdString(),
                  "Could not update the startup setting:\n" + *store_error_);
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->parentWidget(), main_);
        if (inspected++ == 0) {
          std::thread logger([] {
            for (int i = 1; i <= 3; ++i) logf("from a thread %d", i);
          });
          logger.join();
          QTest::qWait(50);  // the box's loop dispatches meanwhile
          shown_while_open = LogLines();
        }
      },
      /*every_box=*/true);
  QTest::mouseClick(check_, Qt::LeftButton);
  EXPECT_EQ(closer.boxes(), 1);
  EXPECT_FALSE(check_->isChecked());
  EXPECT_EQ(shown_while_open, before);
  ASSERT_TRUE(WaitForLine("from a thread 3"));
  auto expected = before;
  for (int i = 1; i <= 3; ++i) {
    expected.push_back(kStamp + std::string("from a thread ") +
                       std::to_string(i));
  }
  EXPECT_EQ(LogLines(), expected);

  // Again: another try, another box.
  QTest::mouseClick(check_, Qt::LeftButton);
  EXPECT_EQ(closer.boxes(), 2);
  EXPECT_FALSE(check_->isChecked());
  EXPECT_THAT(writes_, ::testing::ElementsAre(true, true));
  // Once the store works, the tick holds and is logged.
  store_error_.reset();
  QTest::mouseClick(check_, Qt::LeftButton);
  EXPECT_EQ(closer.boxes(), 2);
  EXPECT_TRUE(check_->isChecked());
  ASSERT_TRUE(WaitForLine("Auto-start ENABLED " EM_DASH
                          " the uploader will run in the background at each "
                          "login."));
  QTest::qWait(20);
  expected.push_back(kStamp + std::string("Auto-start ENABLED " EM_DASH
                                          " the uploader will run in the "
                                          "background at each login."));
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(MainWindowQtTest, EachSyncNowClickRunsOnePass) {
  Open();
  ASSERT_TRUE(WaitForStartUp());
  QTest::mouseClick(button_, Qt::LeftButton);
  QTest::mouseClick(button_, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return passes_ == 3; }, kWaitMs));
  ASSERT_TRUE(WaitForLine("pass 3"));
  EXPECT_TRUE(WaitForLine("pass 2"));
  EXPECT_TRUE(button_->isEnabled());
  EXPECT_EQ(threads_.size(), 3u);  // the background thread and one a click
}

TEST_F(MainWindowQtTest, WatchErrorIsLoggedAndTheWindowStays) {
  watch_error_ = "inotify_add_watch /games: no space left on device";
  Open();
  ASSERT_TRUE(WaitForLine("watch error: " + *watch_error_));
  EXPECT_TRUE(main_->isVisible());
  QTest::mouseClick(button_, Qt::LeftButton);
  EXPECT_TRUE(WaitForLine("pass 2"));
}

// The window as a user sees it, with real passes over the example game
// folder (debug mode, nothing uploaded). Writes a PNG to the path in
// FRAYMARK_WINDOW_SHOT when that is set, as in
//   FRAYMARK_WINDOW_SHOT=shot.png QT_QPA_PLATFORM=offscreen
//   fraymark_window_tests --gtest_filter='WindowShot.*'
class WindowShot : public MainWindowQtTest {};

TEST_F(WindowShot, Grab) {
  const std::filesystem::path examples =
      std::filesystem::path(FRAYMARK_SOURCE_DIR) /
      "examples/game/_retail_/WTF/Account";
  files_ = {(examples / "ALTACCOUNT/SavedVariables/Fraymark.lua").string(),
            (examples / "PLAYERONE/SavedVariables/Fraymark.lua").string()};
  Open([this] { doSync(nullptr, SystemLocations(), files_); });
  ASSERT_TRUE(WaitForStartUp());
  // Lines of the real passes: an account name and its match count.
  bool counted = false;
  for (const auto& line : LogLines()) {
    counted |= line.find("ALTACCOUNT: ") != std::string::npos;
  }
  EXPECT_TRUE(counted);

  const QImage shot = main_->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), main_->size() * main_->devicePixelRatio());
  if (const char* path = std::getenv("FRAYMARK_WINDOW_SHOT"); path && *path) {
    ASSERT_TRUE(shot.save(QString::fromLocal8Bit(path), "PNG")) << path;
  }
}

}  // namespace
}  // namespace fraymark
