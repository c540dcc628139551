// What a notifier delivers: change events, its own run-time errors and the
// ends of its streams, as one kind of item. Both the platforms' notifiers
// and the portable decoding of their records (notifyrec.h) produce these;
// plain values that any thread may hold.
#ifndef FRAYMARK_WATCH_CHANGE_H_
#define FRAYMARK_WATCH_CHANGE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"

namespace fraymark {

// The clock of notifier deadlines.
using NotifierClock = std::chrono::steady_clock;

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

}  // namespace fraymark

#endif  // FRAYMARK_WATCH_CHANGE_H_
