#include "window/uiqueue.h"

#include <utility>

namespace fraymark {

bool UiQueue::Push(std::function<void()> fn) {
  MutexLock lock(mu_);
  queue_.push_back(std::move(fn));
  return queue_.size() == 1;
}

void UiQueue::RunPending() {
  while (!held()) {
    std::function<void()> fn;
    {
      MutexLock lock(mu_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

}  // namespace fraymark
