// Reading a file ahead of the code that scans it: a thread of its own reads
// the next pieces into buffers while the scanner works on the current one,
// so that the copy out of the system's cache overlaps the scanning. The
// file is read with plain reads, never mapped. Next and Return are called
// by one scanning thread; the reading thread is the object's own, and ends
// with it.
#ifndef FRAYMARK_READER_READAHEAD_H_
#define FRAYMARK_READER_READAHEAD_H_

#include <cstddef>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/thread_annotations.h"
#include "platform/sys.h"

namespace fraymark {

class ReadAhead {
 public:
  // A piece of the file: `size` bytes at `data`, with `head_room` writable
  // bytes before it and one after it. Size 0: the end of the file.
  struct Piece {
    char* data = nullptr;
    size_t size = 0;
  };

  // Starts reading `file` from where it stands, `piece_size` bytes at a
  // time, into `buffers` buffers. The file must outlive the object and is
  // not to be touched by anyone else until the object is gone.
  ReadAhead(sys::InputFile* file, size_t piece_size, size_t head_room,
            int buffers = 3);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Stops the reading thread and waits for it.
  ~ReadAhead();

  // The next piece, once it is read, or the read's error. The piece's
  // buffer is the caller's until it gives it back with Return.
  Result<Piece> Next() EXCLUDES(mu_);

  // Gives back a buffer that Next handed out (its data pointer), so that it
  // is read into again.
  void Return(char* data) EXCLUDES(mu_);

  size_t head_room() const { return head_room_; }

 private:
  void Run() EXCLUDES(mu_);

  sys::InputFile* const file_;
  const size_t piece_size_;
  const size_t head_room_;
  std::vector<std::unique_ptr<char[]>> storage_;

  Mutex mu_;
  CondVar changed_;
  std::deque<char*> free_ GUARDED_BY(mu_);   // buffers to read into
  std::deque<Piece> ready_ GUARDED_BY(mu_);  // pieces read, in order
  std::optional<Error> error_ GUARDED_BY(mu_);
  bool done_ GUARDED_BY(mu_) = false;  // the end, or an error, was reached
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace fraymark

#endif  // FRAYMARK_READER_READAHEAD_H_
