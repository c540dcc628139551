// The main window on the real GTK toolkit, in-process on a virtual X
// display: MainWindow over the GTK Gui, with a fake start-at-login store and
// fake passes and watch, driven through the widgets as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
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
#include "testing/gtk_testutil.h"
#include "testing/testutil.h"
#include "version.h"
#include "window/autostart.h"
#include "window/gui.h"
#include "window/gui_gtk.h"
#include "window/mainwindow.h"

namespace fraymark {
namespace {

using testing::Children;
using testing::ModalCloser;
using testing::Pump;
using testing::PumpUntil;

constexpr char kStamp[] = "21:05:03  ";
#define EM_DASH "\xe2\x80\x94"

class MainWindowGtkTest : public ::testing::Test {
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
    Pump();
    SetLogSink(WriteLineToStdout);
    window_.reset();
    gui_.reset();
    Pump();
  }

  void FindWidgets() {
    GList* list = gtk_window_list_toplevels();
    for (GList* l = list; l != nullptr; l = l->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
      if (gtk_widget_get_visible(GTK_WIDGET(l->data)) && title != nullptr &&
          std::string(title).starts_with("Fraymark")) {
        main_ = GTK_WIDGET(l->data);
      }
    }
    g_list_free(list);
    ASSERT_NE(main_, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(main_); }));
    const auto items = Children(gtk_bin_get_child(GTK_BIN(main_)));
    ASSERT_EQ(items.size(), 4u);
    api_ = items[0];
    files_label_ = items[1];
    log_ = gtk_bin_get_child(GTK_BIN(items[2]));
    for (GtkWidget* item : Children(items[3])) {
      if (GTK_IS_CHECK_BUTTON(item)) {
        check_ = item;
      } else if (GTK_IS_BUTTON(item)) {
        button_ = item;
      }
    }
    ASSERT_TRUE(GTK_IS_TEXT_VIEW(log_));
    ASSERT_NE(check_, nullptr);
    ASSERT_NE(button_, nullptr);
  }

  std::vector<std::string> LogLines() const {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(log_));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p == '\n') {
        if (!line.empty()) lines.push_back(line);
        line.clear();
      } else {
        line.push_back(*p);
      }
    }
    if (!line.empty()) lines.push_back(line);
    g_free(text);
    return lines;
  }

  std::string Label(GtkWidget* label) const {
    return gtk_label_get_text(GTK_LABEL(label));
  }

  bool Checked() const {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check_));
  }

  void Click(GtkWidget* button) { gtk_button_clicked(GTK_BUTTON(button)); }

  // Waits until the log shows `line` (with its time stamp).
  bool WaitForLine(const std::string& line) {
    return PumpUntil([&] {
      const auto lines = LogLines();
      return std::find(lines.begin(), lines.end(), kStamp + line) !=
             lines.end();
    });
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
  GtkWidget* main_ = nullptr;
  GtkWidget* api_ = nullptr;
  GtkWidget* files_label_ = nullptr;
  GtkWidget* log_ = nullptr;
  GtkWidget* check_ = nullptr;
  GtkWidget* button_ = nullptr;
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

class StartUpTest : public MainWindowGtkTest,
                    public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpTest, LabelsAndLogOrder) {
  const StartCase& c = GetParam();
  cfg_.api_url = c.api_url;
  cfg_.api_key = c.api_key;
  has_client_ = !c.api_url.empty();
  files_.resize(c.file_count);
  Open();
  ASSERT_TRUE(WaitForStartUp());
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(main_)),
               "Fraymark Uploader " FRAYMARK_VERSION);
  EXPECT_EQ(Label(api_), c.api_label);
  EXPECT_EQ(Label(files_label_), "Watching " + std::to_string(c.file_count) +
                                     " SavedVariables file(s) " EM_DASH
                                     " WoW writes on /reload or logout");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(check_)),
               "Start at login (runs in background)");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button_)), "Sync now");
  EXPECT_FALSE(Checked());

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

TEST_F(MainWindowGtkTest, StoredSettingShownWithoutWriteOrLog) {
  stored_ = true;
  Open();
  ASSERT_TRUE(WaitForStartUp());
  EXPECT_TRUE(Checked());
  EXPECT_TRUE(writes_.empty());
  for (const auto& line : LogLines()) {
    EXPECT_EQ(line.find("Auto-start"), std::string::npos) << line;
  }
}

TEST_F(MainWindowGtkTest, TickAndUntickWriteTheSettingAndLog) {
  Open();
  ASSERT_TRUE(WaitForStartUp());
  Click(check_);
  ASSERT_TRUE(WaitForLine("Auto-start ENABLED " EM_DASH
                          " the uploader will run in the background at each "
                          "login."));
  EXPECT_TRUE(stored_);
  Click(check_);
  ASSERT_TRUE(WaitForLine("Auto-start disabled."));
  EXPECT_FALSE(stored_);
  EXPECT_THAT(writes_, ::testing::ElementsAre(true, false));
  EXPECT_FALSE(Checked());
}

// The store refuses: the box says why, the check box goes back, nothing is
// logged; lines logged meanwhile on another thread follow the box in
// order; ticking again tries again.
TEST_F(MainWindowGtkTest, FailedWriteShowsBoxRevertsAndTriesAgain) {
  store_error_ = "open ~/.config/autostart: permission denied";
  Open();
  ASSERT_TRUE(WaitForStartUp());
  const auto before = LogLines();

  std::vector<std::string> shown_while_open;
  int inspected = 0;
  ModalCloser closer(
      [&](GtkMessageDialog* box) {
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)),
                     "Fraymark Uploader");
        char* text = nullptr;
        GtkMessageType type = GTK_MESSAGE_OTHER;
        g_object_get(box, "text", &text, "message-type", &type, nullptr);
        EXPECT_EQ(std::string(text ? text : ""),
                  "Could not update the startup setting:\n" + *store_error_);
        g_free(text);
        EXPECT_EQ(type, GTK_MESSAGE_ERROR);
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(box)),
                  GTK_WINDOW(main_));
        if (inspected++ == 0) {
          std::thread logger([] {
            for (int i = 1; i <= 3; ++i) logf("from a thread %d", i);
          });
          logger.join();
          // The box's loop would dispatch meanwhile.
          const auto end =
              std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
          while (std::chrono::steady_clock::now() < end) {
            g_main_context_iteration(nullptr, FALSE);
          }
          shown_while_open = LogLines();
        }
      },
      /*every_box=*/true);
  Click(check_);
  ASSERT_TRUE(PumpUntil([&] { return closer.boxes() == 1 && !Checked(); }));
  EXPECT_FALSE(Checked());
  EXPECT_EQ(shown_while_open, before);
  ASSERT_TRUE(WaitForLine("from a thread 3"));
  auto expected = before;
  for (int i = 1; i <= 3; ++i) {
    expected.push_back(kStamp + std::string("from a thread ") +
                       std::to_string(i));
  }
  EXPECT_EQ(LogLines(), expected);

  // Again: another try, another box.
  Click(check_);
  ASSERT_TRUE(PumpUntil([&] { return closer.boxes() == 2 && !Checked(); }));
  EXPECT_FALSE(Checked());
  EXPECT_THAT(writes_, ::testing::ElementsAre(true, true));
  // Once the store works, the tick holds and is logged.
  store_error_.reset();
  Click(check_);
  EXPECT_EQ(closer.boxes(), 2);
  EXPECT_TRUE(Checked());
  ASSERT_TRUE(WaitForLine("Auto-start ENABLED " EM_DASH
                          " the uploader will run in the background at each "
                          "login."));
  Pump();
  expected.push_back(kStamp + std::string("Auto-start ENABLED " EM_DASH
                                          " the uploader will run in the "
                                          "background at each login."));
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(MainWindowGtkTest, EachSyncNowClickRunsOnePass) {
  Open();
  ASSERT_TRUE(WaitForStartUp());
  Click(button_);
  Click(button_);
  ASSERT_TRUE(PumpUntil([&] { return passes_ == 3; }));
  ASSERT_TRUE(WaitForLine("pass 3"));
  EXPECT_TRUE(WaitForLine("pass 2"));
  EXPECT_TRUE(gtk_widget_get_sensitive(button_));
  EXPECT_EQ(threads_.size(), 3u);  // the background thread and one a click
}

TEST_F(MainWindowGtkTest, WatchErrorIsLoggedAndTheWindowStays) {
  watch_error_ = "inotify_add_watch /games: no space left on device";
  Open();
  ASSERT_TRUE(WaitForLine("watch error: " + *watch_error_));
  EXPECT_TRUE(gtk_widget_get_visible(main_));
  Click(button_);
  EXPECT_TRUE(WaitForLine("pass 2"));
}

}  // namespace
}  // namespace fraymark
