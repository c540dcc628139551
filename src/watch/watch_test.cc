#include "watch/watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "log/log.h"
#include "text/path.h"

namespace fraymark {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Ms = std::chrono::milliseconds;
using TimePoint = WatchClock::time_point;

// Seconds on the fake clock, which starts at 0.
TimePoint At(double seconds) {
  return TimePoint(std::chrono::duration_cast<WatchClock::duration>(
      std::chrono::duration<double>(seconds)));
}
double Seconds(TimePoint t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

std::string P(std::initializer_list<std::string> parts) {
  return JoinPath(parts, NativePathStyle());
}
std::string SvFile(const std::string& account,
                   const std::string& name = "Fraymark.lua") {
  return P({"g", account, "SavedVariables", name});
}
std::string SvFolder(const std::string& account) {
  return P({"g", account, "SavedVariables"});
}

// A notifier that plays a script of items, each at its time on the fake
// clock. A wait with a deadline before the next item's time moves the
// clock to the deadline and times out; a step marked `late` is delivered
// even when a deadline has passed, as a real notifier may do.
struct Step {
  double at;
  NotifierItem item;
  bool late = false;
};

struct FakeWorld {
  TimePoint now{};
  std::vector<Step> script;
  size_t next = 0;
  std::vector<std::string> added;
  std::string fail_folder;  // Add fails for this folder
  bool closed = false;
  std::vector<std::optional<TimePoint>> waits;  // deadline of each Next
  // The times at which run_at was asked to run the action, in seconds.
  // Runs while watching are asked for once they are due (the clock has
  // reached them), as the fake clock only moves in Next.
  std::vector<double> runs;
  std::vector<std::function<void()>> actions;
};

class FakeNotifier : public Notifier {
 public:
  explicit FakeNotifier(FakeWorld* w) : w_(w) {}
  Status Add(const std::string& folder) override {
    if (folder == w_->fail_folder) return Fail("boom");
    w_->added.push_back(folder);
    return {};
  }
  NotifierItem Next(std::optional<Clock::time_point> deadline) override {
    w_->waits.push_back(deadline);
    if (w_->next == w_->script.size()) {
      if (deadline) {
        w_->now = *deadline;
        return NotifierItem::Of(NotifierItem::Kind::kTimeout);
      }
      ADD_FAILURE() << "waiting without end at " << Seconds(w_->now);
      return NotifierItem::Of(NotifierItem::Kind::kEventsEnded);
    }
    const Step& step = w_->script[w_->next];
    if (deadline && At(step.at) > *deadline && !step.late) {
      w_->now = *deadline;
      return NotifierItem::Of(NotifierItem::Kind::kTimeout);
    }
    w_->now = At(step.at);
    ++w_->next;
    return step.item;
  }
  void Close() override { w_->closed = true; }

 private:
  FakeWorld* w_;
};

NotifierItem Ev(const std::string& path, uint32_t ops) {
  return NotifierItem::Event(path, ops);
}
NotifierItem End() {
  return NotifierItem::Of(NotifierItem::Kind::kEventsEnded);
}

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_sink_ = SetLogSink([this](const std::string& l) {
      std::lock_guard<std::mutex> lock(log_mu_);
      lines_.push_back(l);
    });
  }
  void TearDown() override { SetLogSink(old_sink_); }

  WatchEnv Env() {
    WatchEnv env;
    env.new_notifier = [this]() -> Result<std::unique_ptr<Notifier>> {
      return std::unique_ptr<Notifier>(new FakeNotifier(&w_));
    };
    env.now = [this] { return w_.now; };
    env.run_at = [this](TimePoint at, std::function<void()> action) {
      // While watching, a run is handed over once it is due; only a timer
      // left pending when Watch returns is handed over ahead of its time.
      EXPECT_TRUE(w_.closed || w_.now >= at) << "a timer fired early";
      w_.runs.push_back(Seconds(at));
      w_.actions.push_back(std::move(action));
    };
    return env;
  }

  Status Run(std::vector<std::string> files, std::vector<Step> script) {
    w_.script = std::move(script);
    return WatchWith(Env(), files, Ms(2000), [] {});
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(log_mu_);
    return lines_;
  }

  FakeWorld w_;
  LogSink old_sink_;
  std::mutex log_mu_;
  std::vector<std::string> lines_;
};

TEST_F(WatchTest, OneRunTwoSecondsAfterTheLastChangeOfABurst) {
  const std::string f = SvFile("A");
  auto st = Run({f}, {{0, Ev(f, kOpWrite)},
                      {1, Ev(f, kOpWrite)},
                      {2.5, Ev(f, kOpWrite)},
                      {10, End()}});
  ASSERT_TRUE(st.has_value()) << st.error().message();
  EXPECT_THAT(w_.runs, ElementsAre(4.5));
  EXPECT_TRUE(w_.closed);
}

TEST_F(WatchTest, WhichEventsCount) {
  const std::string kelvin = "Fraymar\xe2\x84\xaa.lua";  // U+212A KELVIN SIGN
  struct Case {
    std::string name;
    uint32_t ops;
    bool counts;
  } cases[] = {
      {"Fraymark.lua", kOpWrite, true},
      {"Fraymark.lua", kOpCreate, true},
      {"Fraymark.lua", kOpRename, true},
      {"Fraymark.lua", kOpWrite | kOpChmod, true},
      {"FRAYMARK.LUA", kOpWrite, true},
      {"fraymark.Lua", kOpCreate, true},
      {kelvin, kOpWrite, true},
      {"Fraymark.lua", kOpRemove, false},
      {"Fraymark.lua", kOpChmod, false},
      {"Fraymark.lua", kOpRemove | kOpChmod, false},
      {"Fraymark.lua", 32, false},  // a flag the watcher does not know
      {"Fraymark.lua.bak", kOpWrite, false},
      {"Fraymark.lua.tmp", kOpCreate, false},
      {"Fraymark.lu", kOpWrite, false},
      {"xFraymark.lua", kOpWrite, false},
      {"Other.lua", kOpCreate, false},
      {"Fraymark\xc4\xb1.lua", kOpWrite, false},  // dotless i is no 'k'
  };
  for (const Case& c : cases) {
    w_ = FakeWorld();
    const std::string f = SvFile("A");
    auto st = Run({f}, {{0, Ev(SvFile("A", c.name), c.ops)}, {10, End()}});
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(w_.runs.size(), c.counts ? 1u : 0u) << c.name << " ops " << c.ops;
  }
  EXPECT_THAT(lines(), ::testing::Each("watching " + SvFolder("A")));
}

TEST_F(WatchTest, RemoveAloneStartsNothingTheNextWriteDoes) {
  const std::string f = SvFile("A");
  auto st = Run({f}, {{0, Ev(f, kOpRemove)},
                      {5, Ev(f, kOpCreate)},
                      {5.1, Ev(f, kOpWrite)},
                      {20, End()}});
  ASSERT_TRUE(st.has_value());
  EXPECT_THAT(w_.runs, ElementsAre(7.1));
}

TEST_F(WatchTest, EachBurstGetsItsOwnRunEvenWhileTheLastOneRuns) {
  // The first run starts at 2 and is still going when the change at 3
  // comes: that change gets a run of its own at 5. Watch never waits for
  // a run, so the second timer is started all the same.
  const std::string f = SvFile("A");
  auto st = Run({f}, {{0, Ev(f, kOpWrite)}, {3, Ev(f, kOpWrite)}, {9, End()}});
  ASSERT_TRUE(st.has_value());
  EXPECT_THAT(w_.runs, ElementsAre(2, 5));
}

TEST_F(WatchTest, AnEventAfterTheDeadlineFiresTheTimerFirst) {
  // The notifier hands over a change that came just after the timer was
  // due: the timer's run happens, and the change starts a new one.
  const std::string f = SvFile("A");
  auto st = Run({f}, {{0, Ev(f, kOpWrite)},
                      {2.5, Ev(f, kOpWrite), /*late=*/true},
                      {9, End()}});
  ASSERT_TRUE(st.has_value());
  EXPECT_THAT(w_.runs, ElementsAre(2, 4.5));
}

TEST_F(WatchTest, WatchesEachFolderOnceAndLogsIt) {
  auto st =
      Run({SvFile("A"), SvFile("A", "Other.lua"), SvFile("B"), SvFile("A")},
          {{1, End()}});
  ASSERT_TRUE(st.has_value());
  EXPECT_THAT(w_.added, ElementsAre(SvFolder("A"), SvFolder("B")));
  EXPECT_THAT(lines(), ElementsAre("watching " + SvFolder("A"),
                                   "watching " + SvFolder("B")));
  EXPECT_THAT(w_.runs, IsEmpty());
}

TEST_F(WatchTest, AFolderThatCannotBeAddedEndsWatching) {
  w_.fail_folder = SvFolder("B");
  auto st = Run({SvFile("A"), SvFile("B")}, {{0, Ev(SvFile("A"), kOpWrite)}});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "watching " + SvFolder("B") + ": boom");
  ASSERT_NE(st.error().cause(), nullptr);
  EXPECT_EQ(st.error().cause()->message(), "boom");
  EXPECT_THAT(lines(), ElementsAre("watching " + SvFolder("A")));
  EXPECT_TRUE(w_.closed);
  EXPECT_THAT(w_.waits, IsEmpty());
  EXPECT_THAT(w_.runs, IsEmpty());
}

TEST_F(WatchTest, ANotifierThatCannotBeMadeIsReturnedUnchanged) {
  WatchEnv env = Env();
  env.new_notifier = []() -> Result<std::unique_ptr<Notifier>> {
    return Fail("too many watchers");
  };
  auto st = WatchWith(env, {SvFile("A")}, Ms(2000), [] {});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "too many watchers");
  EXPECT_EQ(st.error().cause(), nullptr);
  EXPECT_THAT(lines(), IsEmpty());
}

TEST_F(WatchTest, NotifierErrorsAreLoggedAndWatchingGoesOn) {
  const std::string f = SvFile("A");
  auto st = Run({f}, {{0, NotifierItem::Failure(Error("queue overflowed"))},
                      {1, Ev(f, kOpWrite)},
                      {9, End()}});
  ASSERT_TRUE(st.has_value());
  EXPECT_THAT(lines(), ElementsAre("watching " + SvFolder("A"),
                                   "watch error: queue overflowed"));
  EXPECT_THAT(w_.runs, ElementsAre(3));
}

TEST_F(WatchTest, EndOfEitherStreamReturnsAndKeepsAPendingTimer) {
  for (auto kind :
       {NotifierItem::Kind::kEventsEnded, NotifierItem::Kind::kErrorsEnded}) {
    w_ = FakeWorld();
    const std::string f = SvFile("A");
    auto st = Run({f}, {{0, Ev(f, kOpWrite)},
                        {1, NotifierItem::Of(kind)},
                        {1.5, Ev(f, kOpWrite)}});
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(w_.closed);
    EXPECT_EQ(w_.next, 2u) << "items after the end were served";
    // The timer of the write at 0 still runs, at its own time.
    EXPECT_THAT(w_.runs, ElementsAre(2));
  }
}

TEST_F(WatchTest, NoFilesWatchNothingAndWaitWithoutDeadline) {
  auto st = Run({}, {{100, End()}});
  ASSERT_TRUE(st.has_value());
  EXPECT_THAT(w_.added, IsEmpty());
  EXPECT_THAT(lines(), IsEmpty());
  ASSERT_EQ(w_.waits.size(), 1u);
  EXPECT_FALSE(w_.waits[0].has_value());
}

TEST_F(WatchTest, RunsGoOnTheirOwnThreadsAndTakeTurnsOnTheLock) {
  // Real threads: the first run holds the lock (as a pass holds syncMu)
  // until the test lets it go. Watch does not wait for it: it starts the
  // second run for the later change and returns while the first still
  // holds the lock. The second run gets the lock only after the first.
  WatchEnv env = Env();
  std::vector<std::thread> threads;
  env.run_at = [&](TimePoint, std::function<void()> action) {
    threads.emplace_back(std::move(action));
  };
  std::mutex pass_mu;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_holds;
  std::mutex order_mu;
  std::vector<std::string> order;
  auto on_change = [&, n = std::make_shared<std::atomic<int>>(0)] {
    const int me = ++*n;
    if (me == 1) {
      std::lock_guard<std::mutex> pass(pass_mu);
      first_holds.set_value();
      released.wait();
      std::lock_guard<std::mutex> lock(order_mu);
      order.push_back("first done");
    } else {
      std::lock_guard<std::mutex> pass(pass_mu);
      std::lock_guard<std::mutex> lock(order_mu);
      order.push_back("second ran");
    }
  };
  const std::string f = SvFile("A");
  w_.script = {{0, Ev(f, kOpWrite)}, {3, Ev(f, kOpWrite)}, {9, End()}};
  std::promise<void> watched;
  std::thread watcher([&] {
    auto st = WatchWith(env, {f}, Ms(2000), on_change);
    EXPECT_TRUE(st.has_value());
    watched.set_value();
  });
  watched.get_future().wait();
  EXPECT_EQ(threads.size(), 2u);
  first_holds.get_future().wait();
  {
    std::lock_guard<std::mutex> lock(order_mu);
    EXPECT_THAT(order, IsEmpty());
  }
  release.set_value();
  for (auto& t : threads) t.join();
  watcher.join();
  EXPECT_THAT(order, ElementsAre("first done", "second ran"));
}

}  // namespace
}  // namespace fraymark
