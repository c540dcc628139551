// The platform's file-change notifier: watches single folders (not their
// subfolders) and delivers the changes of their entries as events, and its
// own run-time errors (such as lost events), as one stream of items. inotify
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

namespace fraymark {

// Operation flags of a change event; an event may carry several.
enum ChangeOp : uint32_t {
  kOpCreate = 1,  // a name is new in the folder (created or renamed to)
  kOpWrite = 2,   // a file's contents or last-write time changed
  kOpRemove = 4,  // a name went away by deletion
  kOpRename = 8,  // the old name of an entry whose name was changed
  kOpChmod = 16,  // attributes changed
};

struct ChangeEvent {
  std::string path;  // the watched folder joined with the entry's name
  uint32_t ops = 0;
};

// One item of the notifier's streams, or the passing of a deadline.
struct NotifierItem {
  enum class Kind {
    kEvent,        // `event` holds a change
    kError,        // `error` holds a run-time error; watching goes on
    kEventsEnded,  // the event stream has ended (the notifier was closed
                   // or can no longer read)
    kErrorsEnded,  // the error stream has ended
    kTimeout,      // the deadline passed before anything arrived
  };
  Kind kind = Kind::kTimeout;
  ChangeEvent event;
  std::optional<Error> error;

  static NotifierItem Event(std::string path, uint32_t ops) {
    NotifierItem item;
    item.kind = Kind::kEvent;
    item.event = {std::move(path), ops};
    return item;
  }
  static NotifierItem Failure(Error e) {
    NotifierItem item;
    item.kind = Kind::kError;
    item.error = std::move(e);
    return item;
  }
  static NotifierItem Of(Kind kind) {
    NotifierItem item;
    item.kind = kind;
    return item;
  }
};

class Notifier {
 public:
  using Clock = std::chrono::steady_clock;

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
