/*
 * Buffers circulate between two queues under one mutex: Run fills one from free_ and appends it to
 * ready_, Next hands it out, and Return puts it back. One condition variable serves both
 * directions, so each waiter rechecks its own condition. Pieces already read come out before an
 * end or error.
 */
#include "reader/readahead.h"

#include <utility>

namespace fraymark {

ReadAhead::ReadAhead(sys::InputFile* file, size_t piece_size, size_t head_room,
                     int buffers)
    : file_(file), piece_size_(piece_size), head_room_(head_room) {
  MutexLock lock(mu_);
  for (int i = 0; i < buffers; ++i) {
    // The extra byte holds Run's terminator: with head room 16 and pieces of 64, data starts at 16
    // and a full piece's '\0' lands at 80 of 81.
    storage_.emplace_back(new char[head_room + piece_size + 1]);
    free_.push_back(storage_.back().get() + head_room);
  }
  thread_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
  {
    MutexLock lock(mu_);
    stop_ = true;
  }
  changed_.SignalAll();
  // Joined with mu_ released, since Run needs it to see stop_.
  thread_.join();
}

Result<ReadAhead::Piece> ReadAhead::Next() {
  MutexLock lock(mu_);
  while (ready_.empty() && !done_) changed_.Wait(mu_);
  if (!ready_.empty()) {
    const Piece piece = ready_.front();
    ready_.pop_front();
    changed_.SignalAll();
    return piece;
  }
  // done_ stays set, so later calls don't wait either.
  if (error_) return Fail(*error_);
  return Piece{};  // the end of the file
}

void ReadAhead::Return(char* data) {
  {
    MutexLock lock(mu_);
    free_.push_back(data);
  }
  changed_.SignalAll();
}

void ReadAhead::Run() {
  for (;;) {
    char* data;
    {
      MutexLock lock(mu_);
      while (free_.empty() && !stop_) changed_.Wait(mu_);
      if (stop_) return;
      data = free_.front();
      free_.pop_front();
    }
    // The file is read without the lock held; only this thread reads it.
    Result<size_t> n = file_->Read(data, piece_size_);
    {
      MutexLock lock(mu_);
      if (!n) {
        error_ = std::move(n.error());
        done_ = true;
      } else if (*n == 0) {
        done_ = true;
      } else {
        data[*n] = '\0';
        ready_.push_back(Piece{data, *n});
      }
    }
    changed_.SignalAll();
    // The last buffer joins neither queue; storage_ still owns it.
    if (!n || *n == 0) return;
  }
}

}  // namespace fraymark
