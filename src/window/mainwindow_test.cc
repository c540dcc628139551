/*
 * Drives MainWindow with no toolkit and, for the window's own work, no real threads: each hook in
 * WindowEnv is a recorder or a lambda over the fixture's fields. Functions the window hands to
 * start_thread wait in threads_ until RunThreads, and functions it posts wait in the fake's queue
 * until LogLines drains it, so a test fixes the order of effects and can look between two steps. A
 * logged line travels from logf through the process-wide sink into that queue and then into the
 * fake's log text. The sink is shared state, so the fixture saves it before a test and puts it
 * back after.
 */
#include "window/mainwindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "log/log.h"
#include "version.h"

namespace fraymark {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// UTF-8 bytes in a literal of their own: escapes are read before neighbouring literals are joined,
// so a letter that follows cannot extend the last one.
#define EM "\xe2\x80\x94"

// A toolkit that records what the window asks of it. Posted functions wait
// in a queue until the test runs them, as they would until the UI thread
// reaches its message loop.
class FakeGui : public Gui {
 public:
  Status Create(const WindowDesc& desc) override {
    // Stored before the error check, so desc() can be read after a failed Create too. The click
    // helpers call handlers from this copy and need Create to have run first.
    desc_ = desc;
    if (!create_error.empty()) return Fail(create_error);
    created = true;
    return {};
  }
  bool AutoStartChecked() override { return checked; }
  void SetAutoStartChecked(bool c) override {
    ++set_checked_calls;
    // A real change raises the event even when the window itself asked for it. After a refused
    // tick, the window's own revert from true to false comes back into its handler, which must not
    // take it for a second click. Setting the present value ends here without an event.
    if (c == checked) return;
    checked = c;
    desc_.on_autostart_changed();
  }
  // Callable from any thread. The lock covers the queue alone; the functions themselves run later,
  // on the thread that calls RunPosted.
  void Post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    posted_.push_back(std::move(fn));
  }
  void AppendLog(const std::string& text) override { log += text; }
  void ShowErrorBox(bool owned, const std::string& title,
                    const std::string& text) override {
    boxes.push_back({owned, title, text});
    // Runs after the box is recorded and before the call returns, which is the time a modal box
    // would be on screen.
    if (while_box_open) while_box_open();
  }
  void Run() override {}

  // Runs what other threads posted so far, in order.
  void RunPosted() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (posted_.empty()) return;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      // Called with the lock released, so a posted function may post again without deadlock; the
      // loop then runs that one in the same call.
      fn();
    }
  }
  // A click on the check box: the control toggles itself, then raises
  // its event.
  void ClickCheckBox() {
    checked = !checked;
    desc_.on_autostart_changed();
  }
  void ClickSync() { desc_.on_sync_clicked(); }
  const WindowDesc& desc() const { return desc_; }

  struct Box {
    bool owned;
    std::string title, text;
  };
  // Empty means that Create succeeds.
  std::string create_error;
  bool created = false;
  bool checked = false;
  int set_checked_calls = 0;
  std::string log;
  std::vector<Box> boxes;
  std::function<void()> while_box_open;

 private:
  WindowDesc desc_;
  std::mutex mu_;
  std::deque<std::function<void()>> posted_;
};

// A window over the fake toolkit, a fake start-at-login store and fake
// passes and watcher. Threads that the window starts are kept and run by
// the test when it says so.
class MainWindowTest : public ::testing::Test {
 protected:
  // SetLogSink returns the sink it replaces, which TearDown needs.
  void SetUp() override { saved_sink_ = SetLogSink(nullptr); }
  void TearDown() override { SetLogSink(saved_sink_); }

  WindowEnv Env() {
    WindowEnv env;
    // A bare pointer: the fixture keeps ownership, so gui_ must outlive each window made from it.
    env.gui = gui_.get();
    env.autostart_enabled = [this] {
      ++store_reads_;
      return stored_;
    };
    env.set_autostart = [this](bool enabled) -> Status {
      // Recorded before the error check, so store_writes_ holds refused attempts as well, while
      // stored_ changes on success alone.
      store_writes_.push_back(enabled);
      if (!store_error_.empty()) return Fail(store_error_);
      stored_ = enabled;
      return {};
    };
    env.autostart_label = "Start with Windows (runs in background)";
    env.sync = [this] {
      ++passes_;
      logf("pass %d", passes_);
    };
    env.watch = [this](std::function<void()> on_change) -> Status {
      // Kept so that a test can play the part of a changed file by calling it. This watch returns
      // at once, and "watching" is logged before a failure is reported.
      on_change_ = std::move(on_change);
      logf("watching");
      if (!watch_error_.empty()) return Fail(watch_error_);
      return {};
    };
    env.start_thread = [this](std::function<void()> fn) {
      threads_.push_back(std::move(fn));
    };
    // A fixed time gives each line the stamp 21:05:03, which LogLines checks and strips.
    env.local_now = [] {
      std::tm t{};
      t.tm_hour = 21;
      t.tm_min = 5;
      t.tm_sec = 3;
      return t;
    };
    return env;
  }

  // The result of Open is kept in opened_ rather than asserted, because one test expects it to
  // fail.
  std::unique_ptr<MainWindow> Open(bool has_client = true) {
    auto w = std::make_unique<MainWindow>(Env(), cfg_, files_, has_client);
    opened_ = w->Open();
    return w;
  }
  void RunThreads() {
    while (!threads_.empty()) {
      auto fn = std::move(threads_.front());
      // Taken out of the list before the call: the function may start another thread, which
      // appends to threads_ and is then run by the same loop.
      threads_.erase(threads_.begin());
      fn();
    }
  }
  // The log box's lines without their time stamps.
  std::vector<std::string> LogLines() {
    // Posted text reaches the log only once the queue is drained. The log is never cleared, so
    // each call returns the lines since this FakeGui was made.
    gui_->RunPosted();
    std::vector<std::string> lines;
    std::string_view rest = gui_->log;
    while (!rest.empty()) {
      size_t end = rest.find("\r\n");
      EXPECT_NE(end, std::string_view::npos) << gui_->log;
      std::string_view line = rest.substr(0, end);
      // Eight characters of time and two spaces make the ten removed here: "21:05:03  pass 1"
      // gives "pass 1".
      EXPECT_EQ(line.substr(0, 10), "21:05:03  ");
      lines.emplace_back(line.substr(10));
      rest.remove_prefix(end + 2);
    }
    return lines;
  }

  std::unique_ptr<FakeGui> gui_ = std::make_unique<FakeGui>();
  // With both URL and key set, start-up logs no configuration note, which keeps the other tests'
  // expected lines short.
  Config cfg_{"https://example.test/api", "key", ""};
  std::vector<std::string> files_{"C:\\WoW\\A\\Fraymark.lua",
                                  "C:\\WoW\\B\\Fraymark.lua"};
  bool stored_ = false;
  int store_reads_ = 0;
  std::vector<bool> store_writes_;
  std::string store_error_;
  std::string watch_error_;
  int passes_ = 0;
  std::function<void()> on_change_;
  std::vector<std::function<void()>> threads_;
  Status opened_;
  LogSink saved_sink_;
};

TEST(WindowTextTest, Labels) {
  EXPECT_EQ(WindowTitle(), "Fraymark Uploader " FRAYMARK_VERSION);
  EXPECT_EQ(ApiLabel(Config{"", "", ""}),
            "API: (not configured " EM
            " debug only, nothing will be uploaded)");
  // A key without a URL changes nothing: the URL alone decides the label.
  EXPECT_EQ(ApiLabel(Config{"", "key", ""}),
            "API: (not configured " EM
            " debug only, nothing will be uploaded)");
  // The URL is shown untrimmed, so the label has two spaces before it and one after.
  EXPECT_EQ(ApiLabel(Config{" http://h:1/x ", "", ""}), "API:  http://h:1/x ");
  EXPECT_EQ(FilesLabel(1), "Watching 1 SavedVariables file(s) " EM
                           " WoW writes on /reload or logout");
  EXPECT_EQ(FilesLabel(12), "Watching 12 SavedVariables file(s) " EM
                            " WoW writes on /reload or logout");
}

TEST(WindowTextTest, LogLineHasTwoDigitFieldsAndTwoSpaces) {
  std::tm t{};
  t.tm_hour = 9;
  t.tm_min = 0;
  t.tm_sec = 7;
  EXPECT_EQ(WindowLogLine(t, "x"), "09:00:07  x");
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  // Empty text still leaves the two separating spaces.
  EXPECT_EQ(WindowLogLine(t, ""), "23:59:59  ");
}

TEST_F(MainWindowTest, DescribesTheWindow) {
  auto w = Open();
  ASSERT_TRUE(opened_);
  const WindowDesc& d = gui_->desc();
  EXPECT_EQ(d.title, "Fraymark Uploader " FRAYMARK_VERSION);
  EXPECT_EQ(d.api_text, "API: https://example.test/api");
  EXPECT_EQ(d.files_text, "Watching 2 SavedVariables file(s) " EM
                          " WoW writes on /reload or logout");
  EXPECT_EQ(d.autostart_text, "Start with Windows (runs in background)");
  EXPECT_EQ(d.sync_text, "Sync now");
}

TEST_F(MainWindowTest, StartUpLogOrderForEachConfiguration) {
  struct Case {
    Config cfg;
    bool has_client;
    std::vector<std::string> note;
  };
  // Each case gives the lines expected between the found files and the first pass. With neither
  // URL nor key there is just the URL note, not both.
  const Case cases[] = {
      {{"", "", ""},
       false,
       {"no api_url in config.json " EM " running in debug-only mode"}},
      {{"http://h", "", ""},
       true,
       {"note: no api_key configured " EM " uploading without authentication"}},
      {{"http://h", "k", ""}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg.api_url + "|" + c.cfg.api_key);
    // The previous iteration's window is already destroyed here, so replacing the toolkit it
    // pointed to leaves nothing dangling.
    gui_ = std::make_unique<FakeGui>();
    passes_ = 0;
    cfg_ = c.cfg;
    auto w = Open(c.has_client);
    ASSERT_TRUE(opened_);
    // Nothing runs on the window's thread: the pass and the watch wait for
    // the background thread.
    EXPECT_THAT(LogLines(), IsEmpty());
    ASSERT_EQ(threads_.size(), 1u);
    RunThreads();
    std::vector<std::string> want = {"found C:\\WoW\\A\\Fraymark.lua",
                                     "found C:\\WoW\\B\\Fraymark.lua"};
    want.insert(want.end(), c.note.begin(), c.note.end());
    want.push_back("pass 1");
    want.push_back("watching");
    EXPECT_EQ(LogLines(), want);
    // The watcher's action is the same pass.
    on_change_();
    // The action ran the pass on the calling thread, so the count is 2 with no further RunThreads.
    EXPECT_EQ(passes_, 2);
  }
}

TEST_F(MainWindowTest, BackgroundThreadOutlivesTheWindowAndItsCaller) {
  // The window, and the configuration and file list it was made from, go
  // away before the background thread runs: it holds copies of them.
  auto w = Open(/*has_client=*/true);
  ASSERT_TRUE(opened_);
  w.reset();
  cfg_ = Config{"", "", ""};
  files_ = {"C:\\Elsewhere\\Fraymark.lua"};
  ASSERT_EQ(threads_.size(), 1u);
  RunThreads();
  // Reading the fixture late would show: the emptied cfg_ would add the debug-only note, and the
  // new files_ would give a single line for Elsewhere.
  EXPECT_THAT(LogLines(), ElementsAre("found C:\\WoW\\A\\Fraymark.lua",
                                      "found C:\\WoW\\B\\Fraymark.lua",
                                      "pass 1", "watching"));
}

TEST_F(MainWindowTest, WatchFailureIsLoggedAndSyncNowStillWorks) {
  watch_error_ = "watching C:\\WoW\\A: Access is denied.";
  auto w = Open();
  RunThreads();
  gui_->ClickSync();
  RunThreads();
  // The two wildcards stand for the found lines.
  EXPECT_THAT(LogLines(),
              ElementsAre(::testing::_, ::testing::_, "pass 1", "watching",
                          "watch error: watching C:\\WoW\\A: Access is denied.",
                          "pass 2"));
}

TEST_F(MainWindowTest, EachClickStartsOnePassOnANewThread) {
  auto w = Open();
  RunThreads();
  gui_->ClickSync();
  gui_->ClickSync();
  // Both passes wait for their threads; the click returns at once.
  EXPECT_EQ(threads_.size(), 2u);
  // Just the start-up pass has run so far; the two clicks bring the count to 3 below.
  EXPECT_EQ(passes_, 1);
  RunThreads();
  EXPECT_EQ(passes_, 3);
}

TEST_F(MainWindowTest, CheckBoxShowsTheStoredSettingWithoutWriteOrLog) {
  for (bool stored : {false, true}) {
    gui_ = std::make_unique<FakeGui>();
    store_writes_.clear();
    stored_ = stored;
    auto w = Open();
    // For true, the window had to tick the box itself, which raised the event in the fake. The
    // checks below show that this was not treated as a user's click.
    EXPECT_EQ(gui_->checked, stored);
    EXPECT_EQ(store_reads_ > 0, true);
    EXPECT_THAT(store_writes_, IsEmpty());
    EXPECT_THAT(LogLines(), IsEmpty());
    // Drops the background thread unrun, so the next iteration starts with an empty list.
    threads_.clear();
  }
}

TEST_F(MainWindowTest, TickingAndUntickingWriteTheSettingAndLog) {
  auto w = Open();
  gui_->ClickCheckBox();
  EXPECT_TRUE(stored_);
  gui_->ClickCheckBox();
  EXPECT_FALSE(stored_);
  EXPECT_THAT(store_writes_, ElementsAre(true, false));
  EXPECT_THAT(gui_->boxes, IsEmpty());
  // The background thread is never run in this test, so no start-up lines mix with these.
  EXPECT_THAT(LogLines(),
              ElementsAre("Auto-start ENABLED " EM
                          " the uploader will run in the background at each "
                          "login.",
                          "Auto-start disabled."));
}

TEST_F(MainWindowTest, FailedWriteShowsABoxRevertsAndLogsNothing) {
  for (bool start_checked : {false, true}) {
    SCOPED_TRACE(start_checked);
    gui_ = std::make_unique<FakeGui>();
    stored_ = start_checked;
    store_writes_.clear();
    store_error_ = "Access is denied.";
    auto w = Open();
    gui_->ClickCheckBox();
    ASSERT_EQ(gui_->boxes.size(), 1u);
    EXPECT_TRUE(gui_->boxes[0].owned);
    EXPECT_EQ(gui_->boxes[0].title, "Fraymark Uploader");
    EXPECT_EQ(gui_->boxes[0].text,
              "Could not update the startup setting:\nAccess is denied.");
    // Back to the state before the click, without a second write.
    EXPECT_EQ(gui_->checked, start_checked);
    EXPECT_THAT(store_writes_, ElementsAre(!start_checked));
    EXPECT_THAT(LogLines(), IsEmpty());
    // A second click tries again, and now succeeds.
    store_error_.clear();
    gui_->ClickCheckBox();
    EXPECT_THAT(store_writes_, ElementsAre(!start_checked, !start_checked));
    EXPECT_EQ(gui_->boxes.size(), 1u);
    // The log is cumulative, so one line covers both clicks: the refused one added none.
    EXPECT_EQ(LogLines().size(), 1u);
    threads_.clear();
  }
}

TEST_F(MainWindowTest, LinesLoggedWhileTheBoxIsOpenFollowInOrder) {
  store_error_ = "Access is denied.";
  auto w = Open();
  gui_->while_box_open = [this] {
    // Joined while the box is open. If logging waited for the window's thread, the join would
    // never return.
    std::thread([] {
      logf("from a pass 1");
      logf("from a pass 2");
    }).join();
  };
  gui_->ClickCheckBox();
  EXPECT_THAT(LogLines(), ElementsAre("from a pass 1", "from a pass 2"));
}

TEST_F(MainWindowTest, LinesFromManyThreadsKeepEachThreadsOrder) {
  auto w = Open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) logf("t%d %d", t, i);
    });
  }
  for (auto& t : threads) t.join();
  std::vector<int> next(4, 0);
  for (const std::string& line : LogLines()) {
    // Thread numbers run from 0 to 3, so the one digit after the "t" is enough.
    int t = line[1] - '0';
    EXPECT_EQ(line, "t" + std::to_string(t) + " " + std::to_string(next[t]));
    ++next[t];
  }
  // Lines of different threads may interleave in any way, but each thread's numbers must rise by
  // one from 0. Reaching 200 for all four shows that none was lost.
  EXPECT_THAT(next, ElementsAre(200, 200, 200, 200));
}

TEST_F(MainWindowTest, WindowThatCannotBeCreatedShowsAnUnownedBoxOnly) {
  gui_->create_error = "CreateWindowExW: Not enough memory resources.";
  auto w = Open();
  ASSERT_FALSE(opened_);
  ASSERT_EQ(gui_->boxes.size(), 1u);
  // There is no main window that could own the box.
  EXPECT_FALSE(gui_->boxes[0].owned);
  EXPECT_EQ(gui_->boxes[0].title, "Fraymark Uploader");
  EXPECT_EQ(gui_->boxes[0].text,
            "CreateWindowExW: Not enough memory resources.");
  // A failed Open must stop before it starts the background thread or reads the start-at-login
  // store.
  EXPECT_THAT(threads_, IsEmpty());
  EXPECT_EQ(store_reads_, 0);
  // The log still goes to the sink it had.
  std::vector<std::string> seen;
  SetLogSink([&seen](const std::string& line) { seen.push_back(line); });
  logf("after");
  EXPECT_THAT(seen, ElementsAre("after"));
  EXPECT_THAT(LogLines(), IsEmpty());
}

}  // namespace
}  // namespace fraymark
