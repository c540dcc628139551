// The SavedVariables watcher: turns the file-system changes of a save by the
// game, however many, into one run of an action. Watch watches the folders
// of the given files and runs the action on a thread of its own once no
// counted change has arrived for the debounce period. It blocks its calling
// thread (the entry's in -watch, the window's background thread) and
// returns only when setting up fails or the notifier's streams end.
#ifndef FRAYMARK_WATCH_WATCH_H_
#define FRAYMARK_WATCH_WATCH_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "watch/notifier.h"

namespace fraymark {

using WatchClock = std::chrono::steady_clock;

// How long after the game's last write a pass starts, in -watch and in the
// window: a save is a burst of writes and renames.
inline constexpr std::chrono::seconds kSaveDebounce{2};

// The operations that count: create, write and rename.
inline constexpr uint32_t kCountedOps = kOpCreate | kOpWrite | kOpRename;

// The seams of Watch: where the notifier comes from, the clock, and how an
// action is run on a new thread at a given time. The defaults are the
// platform's notifier, the steady clock and a detached thread that sleeps
// until the time.
struct WatchEnv {
  std::function<Result<std::unique_ptr<Notifier>>()> new_notifier;
  std::function<WatchClock::time_point()> now;
  std::function<void(WatchClock::time_point at, std::function<void()> action)>
      run_at;

  static WatchEnv Default();
};

// Watches the parent folders of `files` (each once, logging "watching
// FOLDER") and runs `onChange` `debounce` after the last counted event of
// each burst. Returns the notifier's error unchanged when it cannot be
// created, "watching FOLDER: CAUSE" when a folder cannot be added, and no
// error when a stream ends. Notifier errors meanwhile are logged as "watch
// error: TEXT" and watching goes on. `onChange` may run while an earlier
// run of it is still going.
Status Watch(const std::vector<std::string>& files,
             std::chrono::milliseconds debounce,
             std::function<void()> onChange);
Status WatchWith(const WatchEnv& env, const std::vector<std::string>& files,
                 std::chrono::milliseconds debounce,
                 std::function<void()> onChange);

// Whether a file name is one of the `watched` names (the base names of the
// watched files), compared without regard to case, as the game's file
// system may write it (simple case folding: the Kelvin sign matches 'k').
bool IsWatchedName(std::string_view name,
                   const std::vector<std::string>& watched);

}  // namespace fraymark

#endif  // FRAYMARK_WATCH_WATCH_H_
