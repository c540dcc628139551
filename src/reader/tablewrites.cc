/*
 * Turns a finished table's recorded writes into an arena list or map. Both builders walk order_,
 * sorted by key with repeats in written order, so the last index of each run is the write that
 * counts.
 */
#include "reader/tablewrites.h"

#include <algorithm>

namespace fraymark::plain {

void TableWrites::MakeList(int64_t n, ValueArena* arena, Value* out) {
  Value* items = nullptr;
  *out = arena->List(static_cast<size_t>(n), &items);
  for (size_t j = 0; j < order_.size(); ++j) {
    Write& w = writes_[order_[j]];
    const bool final =
        j + 1 == order_.size() || writes_[order_[j + 1]].index != w.index;
    // No store passes slot n - 1, since n is the largest key whose last write has a value: 1=a,
    // 2=b, 2=nil gives n = 1 and skips key 2.
    if (final && w.present) items[w.index - 1] = std::move(w.value);
  }
}

void TableWrites::MakeMap(size_t first, ValueArena* arena, Value* out) {
  order_.clear();
  for (size_t i = first; i < writes_.size(); ++i) {
    if (!writes_[i].positional) order_.push_back(static_cast<uint32_t>(i));
  }
  // By key, and for one key in the order written: few keys, so by
  // insertion, which allocates nothing.
  auto less = [this](uint32_t a, uint32_t b) {
    return writes_[a].name.view() < writes_[b].name.view();
  };
  if (order_.size() > 32) {
    std::stable_sort(order_.begin(), order_.end(), less);
  } else {
    for (size_t i = 1; i < order_.size(); ++i) {
      const uint32_t moving = order_[i];
      size_t j = i;
      // Stops at an equal key, keeping repeats in written order.
      while (j > 0 && less(moving, order_[j - 1])) {
        order_[j] = order_[j - 1];
        --j;
      }
      order_[j] = moving;
    }
  }
  entries_.clear();
  for (size_t j = 0; j < order_.size(); ++j) {
    Write& w = writes_[order_[j]];
    const bool final = j + 1 == order_.size() ||
                       writes_[order_[j + 1]].name.view() != w.name.view();
    if (final && w.present) {
      // Later rounds compare only names further on, so a moved-from name is not read again.
      entries_.emplace_back(std::move(w.name), std::move(w.value));
    }
  }
  *out = arena->Map(entries_.data(), nullptr, entries_.size());
}

}  // namespace fraymark::plain
