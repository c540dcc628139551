// The queue of functions that other threads hand to the UI thread: the
// toolkits' Post. Push may be called from any thread; RunPending, Hold and
// Release only on the UI thread. The toolkit wakes its message loop when
// Push says so and calls RunPending after each message it dispatches.
#ifndef FRAYMARK_WINDOW_UIQUEUE_H_
#define FRAYMARK_WINDOW_UIQUEUE_H_

#include <deque>
#include <functional>

#include "base/thread_annotations.h"

namespace fraymark {

class UiQueue {
 public:
  // Queues `fn`. True when the queue was empty, so that the UI thread may
  // be asleep in its message loop and needs one wake-up message; further
  // pushes before it runs need none.
  bool Push(std::function<void()> fn);

  // Runs the queued functions in order, those queued meanwhile included,
  // unless the queue is held. Functions run without the lock held, so they
  // may push more.
  void RunPending();

  // While a modal box runs its own loop the queue is held: RunPending does
  // nothing and the functions wait, in order, until Release.
  void Hold() { ++holds_; }
  void Release() { --holds_; }
  bool held() const { return holds_ > 0; }

 private:
  Mutex mu_;
  std::deque<std::function<void()>> queue_ GUARDED_BY(mu_);
  int holds_ = 0;  // UI thread only
};

}  // namespace fraymark

#endif  // FRAYMARK_WINDOW_UIQUEUE_H_
