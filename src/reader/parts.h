// A streamed list read in parts: later stretches of a large "matches"
// table are read on threads of their own, each into a part of the sink,
// while the reading thread reads the first. A part begins at the first
// line in its stretch that opens a table as the list's first element does
// (a line break, the same blanks, a brace) and reads element after element
// until one starts past its stretch. What it took counts only when the
// reading thread comes to exactly where it began: from an element's first
// token on, neither the lexing nor the table rules depend on what came
// before, so the two readings are then the same. Any other part is
// dropped, and the reading thread reads its stretch itself.
//
// The table rules read a part's elements (ReadStretch); this unit decides
// where parts begin, runs their threads and says which to join. Parts are
// made, asked and ended by the reading thread; each part's own thread
// touches only that part until it is joined.
#ifndef FRAYMARK_READER_PARTS_H_
#define FRAYMARK_READER_PARTS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys.h"
#include "reader/lexer.h"
#include "reader/luaconv.h"
#include "reader/match.h"

namespace fraymark::plain {

// How one file is read: in parts or not, read ahead or not, and in what
// pieces. `size` is the file's; `stream_forks`: the matches stream into a
// sink that forks; `keeps_all`: the reading keeps every match (the dump,
// the whole tree), so buffers read ahead would come on top of what it
// holds.
struct ReadingPlan {
  bool parts = false;       // the streamed list may be read in parts
  bool read_ahead = false;  // the file is read ahead on a thread of its own
  size_t piece = 0;         // bytes the reading thread reads at a time
  size_t part_piece = 0;    // bytes a part's thread reads at a time
  size_t search_piece = 0;  // ... while it looks for where its part begins
  unsigned threads = 1;     // threads that may read a list, this one among them
};
ReadingPlan PlanReading(const ReaderLimits& limits, uint64_t size,
                        bool stream_forks, bool keeps_all);

// What the reading thread has read of a streamed list so far.
struct ListState {
  int64_t items = 0;       // positional elements
  uint64_t fields = 0;     // fields of every kind
  int64_t last_index = 0;  // the key of the last positional write
  int64_t length = 0;      // the largest key whose write holds a value
};

// What a part's thread read.
struct PartResult {
  uint64_t stop = 0;         // where the reading thread goes on after it
  int64_t items = 0;         // its elements
  int64_t last_present = 0;  // the last of them that is not nil, from 1
  uint64_t charged = 0;      // against the conversion budget
  size_t count = 0;          // its matches
};

// A constructor with more fields than this would overflow the
// interpreter's table sizes.
inline constexpr uint64_t kMaxFields = uint64_t{1} << 25;

// Adds a part's elements to `list` as reading them at its end would: false
// where that reading declines, when its first element's key would not rise
// past the list's last positional key (an explicit key before it went
// higher) or the fields would overflow.
bool AddPart(const PartResult& part, ListState* list);

// Reads a part's elements on its thread, from the lexer's current token
// (the first element's brace) up to the first element that starts at or
// past `to`, a keyed field or the list's end, into `sink`, charging at
// most `budget`; stops (by declining) once `cancel` is set. Throws
// Declined or ReadFailed for a part that cannot be read so.
using ReadStretch =
    std::function<PartResult(Lexer* lex, MatchSink* sink, uint64_t to,
                             uint64_t budget, const std::atomic<bool>& cancel)>;

class Parts {
 public:
  // Starts the parts of a streamed list whose first element is the current
  // token of `lex`, a brace at the start of its line, with each part's
  // share of `budget`; null when the plan, the file or the sink give none.
  static std::unique_ptr<Parts> Start(Lexer* lex, MatchSink* sink,
                                      const ReaderLimits& limits,
                                      const ReadingPlan& plan, uint64_t budget,
                                      ReadStretch read);
  // Stops the parts' threads and waits for them.
  ~Parts();
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  // A part to take: what it read, and its sink.
  struct Joined {
    PartResult result;
    std::unique_ptr<MatchSink> sink;
  };
  // At an element of the list that starts at `at`, in the file's order:
  // the next part when it begins exactly here, once its thread is done;
  // nullopt when none does. A part that the reading has passed without
  // coming to its start, or that failed, is dropped on the way.
  std::optional<Joined> JoinAt(uint64_t at);

 private:
  struct Part;
  Parts() = default;
  void Read(Part* part);
  std::optional<uint64_t> FindStart(uint64_t from, uint64_t to) const;

  sys::InputFile* file_ = nullptr;
  Clock::time_point deadline_{};
  size_t part_piece_ = 0;
  size_t search_piece_ = 0;
  uint64_t budget_ = 0;  // each part's share
  std::string opening_;  // a line break, the blanks, a brace
  ReadStretch read_;
  std::atomic<bool> cancel_{false};
  std::vector<std::unique_ptr<Part>> parts_;
  size_t next_ = 0;  // the first part not yet joined or dropped
};

}  // namespace fraymark::plain

#endif  // FRAYMARK_READER_PARTS_H_
