// The platform's file-change notifier: watches single folders (not their
// subfolders) and delivers the changes of their entries as events, and its
// own run-time errors (such as lost events), as one stream of items
// (watch/change.h). inotify
// on Linux, ReadDirectoryChangesW on Windows; both decode their records with
// the portable code of notifyrec.h.
//
// One thread owns a Notifier: it adds folders, takes items with Next and
// closes it. Nothing here is shared between threads.
#ifndef FRAYMARK_WATCH_NOTIFIER_H_
#define FRAYMARK_WATCH_NOTIFIER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "watch/change.h"

namespace fraymark {

class Notifier {
 public:
  using Clock = NotifierClock;

  // Closes the notifier.
  virtual ~Notifier() = default;

  // Starts watching the entries of one folder (not its subfolders).
  virtual Status Add(const std::string& folder) = 0;

  // Waits for the next item. Events and errors come in the order the
  // system reported them. Without a deadline it waits as long as it takes,
  // using no CPU time meanwhile; with one, it gives kTimeout once the
  // deadline has passed and nothing arrived. After the notifier can no
  // longer read it gives a last kError with the reason, then kEventsEnded.
  virtual NotifierItem Next(std::optional<Clock::time_point> deadline) = 0;

  // Stops all watching and releases the system's resources; later Next
  // calls give kEventsEnded. Closing again returns at once.
  virtual void Close() = 0;
};

// Creates the platform's notifier.
Result<std::unique_ptr<Notifier>> NewNotifier();

}  // namespace fraymark

#endif  // FRAYMARK_WATCH_NOTIFIER_H_
