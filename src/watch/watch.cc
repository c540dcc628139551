#include "watch/watch.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "log/log.h"
#include "text/casefold.h"
#include "text/path.h"

namespace fraymark {

WatchEnv WatchEnv::Default() {
  WatchEnv env;
  env.new_notifier = NewNotifier;
  env.now = [] { return WatchClock::now(); };
  env.run_at = [](WatchClock::time_point at, std::function<void()> action) {
    std::thread([at, action = std::move(action)] {
      std::this_thread::sleep_until(at);
      action();
    }).detach();
  };
  return env;
}

bool IsWatchedName(std::string_view name,
                   const std::vector<std::string>& watched) {
  return std::any_of(
      watched.begin(), watched.end(),
      [name](const std::string& w) { return EqualFold(name, w); });
}

Status Watch(const std::vector<std::string>& files,
             std::chrono::milliseconds debounce,
             std::function<void()> onChange) {
  return WatchWith(WatchEnv::Default(), files, debounce, std::move(onChange));
}

Status WatchWith(const WatchEnv& env, const std::vector<std::string>& files,
                 std::chrono::milliseconds debounce,
                 std::function<void()> onChange) {
  auto created = env.new_notifier();
  if (!created) return Fail(created.error());
  std::unique_ptr<Notifier> notifier = std::move(*created);

  // Each distinct parent folder once, in the order of the files.
  const PathStyle style = NativePathStyle();
  std::unordered_set<std::string> seen;
  // The files' own names, each once: a change counts when it names one.
  std::vector<std::string> names;
  for (const std::string& file : files) {
    std::string name = BaseName(file, style);
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  }
  for (const std::string& file : files) {
    std::string folder = DirName(file, style);
    if (!seen.insert(folder).second) continue;
    if (auto added = notifier->Add(folder); !added) {
      notifier->Close();
      return Fail(Error::Wrap("watching " + folder, added.error()));
    }
    logf("watching %s", folder.c_str());
  }

  // The pending timer is a deadline kept by this loop: it fires when the
  // notifier's wait runs out, or when an item arrives after the deadline
  // has passed, before that item is served.
  std::optional<WatchClock::time_point> deadline;
  auto fire_if_due = [&] {
    if (deadline && env.now() >= *deadline) {
      env.run_at(*deadline, onChange);
      deadline.reset();
    }
  };
  for (;;) {
    NotifierItem item = notifier->Next(deadline);
    fire_if_due();
    switch (item.kind) {
      case NotifierItem::Kind::kTimeout:
        break;
      case NotifierItem::Kind::kEvent:
        if ((item.event.ops & kCountedOps) != 0 &&
            IsWatchedName(BaseName(item.event.path, style), names)) {
          deadline = env.now() + debounce;
        }
        break;
      case NotifierItem::Kind::kError:
        logf("watch error: %s", item.error->message().c_str());
        break;
      case NotifierItem::Kind::kEventsEnded:
      case NotifierItem::Kind::kErrorsEnded:
        notifier->Close();
        // A pending timer is not cancelled: it still fires at its time.
        if (deadline) env.run_at(*deadline, onChange);
        return {};
    }
  }
}

}  // namespace fraymark
