// The writes of the table constructors being read, and what each table
// holds once its constructor ends. The interpreter stores a constructor's
// fields one write at a time: a keyed field at once, positional items a
// batch at a time. A later write to a key replaces an earlier one, and a
// write of nil removes it. The table rules record the writes here in that
// order; when a table ends, its writes become a list (its positional keys
// run from 1 with a value at the last) or a map of its string keys. The
// writes of nested tables stack: a table's begin where its parent's stop.
// One reading thread.
#ifndef FRAYMARK_READER_TABLEWRITES_H_
#define FRAYMARK_READER_TABLEWRITES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "text/value.h"

namespace fraymark::plain {

// One write into a table being made. Values are held only where the table
// is built.
struct Write {
  bool positional = false;
  bool present = false;  // false: the write stores nil
  int64_t index = 0;     // positional
  ValueKey name;         // a string key, where the table is built
  Value value;
  bool streamed = false;  // FraymarkDB's "matches": the streamed table
};

class TableWrites {
 public:
  // Where the writes of a table that begins now start.
  size_t Mark() const { return writes_.size(); }
  void Add(Write&& w) { writes_.push_back(std::move(w)); }
  // The write at `i` (from a Mark on), in the order made.
  Write& at(size_t i) { return writes_[i]; }

  // Positional items wait in a batch of their own until the interpreter
  // would store them. `PendingMark` is where a table's batch begins.
  size_t PendingMark() const { return pending_.size(); }
  void AddPending(Write&& w) { pending_.push_back(std::move(w)); }
  // Stores the batch that begins at `pending_first`.
  void FlushPending(size_t pending_first) {
    for (size_t i = pending_first; i < pending_.size(); ++i) {
      writes_.push_back(std::move(pending_[i]));
    }
    pending_.resize(pending_first);
  }

  // The positional keys among the writes after `first`: the largest one
  // whose last write stores a value (0: none), which is the length of the
  // list the table becomes.
  int64_t ResolvePositional(size_t first);
  // The list of `n` items that the positional writes leave, in the order
  // that the ResolvePositional just before sorted them; `n` is what it gave.
  void MakeList(int64_t n, ValueArena* arena, Value* out);
  // The map of the string keys among the writes after `first`: for each
  // key its last write, when that stores a value.
  void MakeMap(size_t first, ValueArena* arena, Value* out);

  // Forgets the writes after `first`: the table has ended.
  void Truncate(size_t first) { writes_.resize(first); }

 private:
  std::vector<Write> writes_;   // of the tables being made, innermost last
  std::vector<Write> pending_;  // positional items not yet stored
  // The positional writes sorted by key, and for one key in the order
  // written, as ResolvePositional left them for MakeList.
  std::vector<uint32_t> order_;
  std::vector<ValueMap::value_type> entries_;
};

// Inline: it runs at the end of every table the reader reads.
inline int64_t TableWrites::ResolvePositional(size_t first) {
  order_.clear();
  bool ascending = true;
  int64_t last = 0;
  for (size_t i = first; i < writes_.size(); ++i) {
    if (!writes_[i].positional) continue;
    if (writes_[i].index <= last) ascending = false;
    last = writes_[i].index;
    order_.push_back(static_cast<uint32_t>(i));
  }
  if (order_.empty()) return 0;
  if (!ascending) {
    std::stable_sort(order_.begin(), order_.end(),
                     [this](uint32_t a, uint32_t b) {
                       return writes_[a].index < writes_[b].index;
                     });
  }
  int64_t n = 0;
  for (size_t j = 0; j < order_.size(); ++j) {
    const Write& w = writes_[order_[j]];
    const bool final =
        j + 1 == order_.size() || writes_[order_[j + 1]].index != w.index;
    if (final && w.present) n = std::max(n, w.index);
  }
  return n;
}

}  // namespace fraymark::plain

#endif  // FRAYMARK_READER_TABLEWRITES_H_
