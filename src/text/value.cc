// The Value tree's out-of-line parts: owned strings, lists and maps, deep
// copies, sorting a map's entries, and the arena the reader builds in.
#include "text/value.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/sys.h"

namespace fraymark {
namespace {

// Maps of up to this many entries (nearly all of them) are sorted by
// insertion, which is stable and allocates nothing.
constexpr size_t kInsertionSortMax = 32;

// The arena takes memory in blocks of this size, below the size from which
// the C library maps memory afresh, so that blocks reuse memory the heap
// holds already (such as what the Lua interpreter has given back). A part
// larger than a quarter block gets a block of its own.
constexpr size_t kArenaBlock = 64 << 10;
// The blocks of a large tree, taken from the system rather than the heap.
constexpr size_t kSystemArenaBlock = size_t{2} << 20;
constexpr size_t kArenaAlign = alignof(Value);

bool KeyLess(const ValueMap::value_type& a, const ValueMap::value_type& b) {
  return a.first.view() < b.first.view();
}

// Sorts entries by key, keeping entries with equal keys in their order.
void SortEntries(ValueMap::value_type* first, ValueMap::value_type* last) {
  const size_t n = static_cast<size_t>(last - first);
  if (n > kInsertionSortMax) {
    std::stable_sort(first, last, KeyLess);
    return;
  }
  for (size_t i = 1; i < n; ++i) {
    if (!KeyLess(first[i], first[i - 1])) continue;
    ValueMap::value_type moving = std::move(first[i]);
    size_t j = i;
    do {
      first[j] = std::move(first[j - 1]);
      --j;
    } while (j > 0 && KeyLess(moving, first[j - 1]));
    first[j] = std::move(moving);
  }
}

template <typename T>
T* AllocateArray(size_t n) {
  return n == 0 ? nullptr : static_cast<T*>(::operator new(n * sizeof(T)));
}

template <typename T>
void FreeArray(T* data, size_t n) {
  if (data == nullptr) return;
  std::destroy_n(data, n);
  ::operator delete(data);
}

// Copies `n` items into a new heap array.
template <typename T>
T* CopyArray(const T* from, size_t n) {
  T* data = AllocateArray<T>(n);
  try {
    std::uninitialized_copy_n(from, n, data);
  } catch (...) {
    ::operator delete(data);
    throw;
  }
  return data;
}

}  // namespace

// ---- Value ----

Value::Value(const Value& other) : raw_{} {
  switch (other.tag()) {
    case kTagArenaString:
    case kTagOwnedString:
      *this = String(other.as_string());
      break;
    case kTagArenaList:
    case kTagOwnedList:
      Store<const ValueList*>(kTagOwnedList, new ValueList(other.as_list()));
      break;
    case kTagArenaMap:
    case kTagOwnedMap:
      Store<const ValueMap*>(kTagOwnedMap, new ValueMap(other.as_map()));
      break;
    default:
      std::memcpy(raw_, other.raw_, sizeof raw_);
      break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value Value::LongString(std::string_view s) {
  Value v;
  const uint64_t size = s.size();
  char* block = static_cast<char*>(::operator new(sizeof size + s.size()));
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, s.data(), s.size());
  v.Store<const char*>(kTagOwnedString, block);
  return v;
}

Value Value::List(ValueList list) {
  Value v;
  v.Store<const ValueList*>(kTagOwnedList, new ValueList(std::move(list)));
  return v;
}

Value Value::Map(ValueMap map) {
  Value v;
  v.Store<const ValueMap*>(kTagOwnedMap, new ValueMap(std::move(map)));
  return v;
}

void Value::Release() {
  switch (tag()) {
    case kTagOwnedString:
      ::operator delete(const_cast<char*>(Load<const char*>()));
      break;
    case kTagOwnedList:
      delete Load<const ValueList*>();
      break;
    case kTagOwnedMap:
      delete Load<const ValueMap*>();
      break;
    default:
      break;
  }
}

// ---- ValueList ----

ValueList::ValueList(std::initializer_list<Value> items)
    : data_(CopyArray(items.begin(), items.size())), size_(items.size()) {}

ValueList::ValueList(const ValueList& other)
    : data_(CopyArray(other.data_, other.size_)), size_(other.size_) {}

ValueList::~ValueList() { FreeArray(data_, size_); }

// ---- ValueMap ----

ValueMap::ValueMap(std::vector<value_type> entries) {
  SortEntries(entries.data(), entries.data() + entries.size());
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const value_type& a, const value_type& b) {
                              return a.first.view() == b.first.view();
                            }),
                entries.end());
  data_ = AllocateArray<value_type>(entries.size());
  std::uninitialized_move(entries.begin(), entries.end(), data_);
  size_ = entries.size();
}

ValueMap::ValueMap(std::initializer_list<value_type> entries)
    : ValueMap(std::vector<value_type>(entries)) {}

ValueMap::ValueMap(const ValueMap& other)
    : data_(CopyArray(other.data_, other.size_)), size_(other.size_) {}

ValueMap::~ValueMap() { FreeArray(data_, size_); }

ValueMap::const_iterator ValueMap::find(std::string_view key) const {
  const value_type* it = std::lower_bound(
      begin(), end(), key, [](const value_type& e, std::string_view k) {
        return e.first.view() < k;
      });
  if (it != end() && it->first.view() == key) return it;
  return end();
}

// ---- ValueArena ----

ValueArena::~ValueArena() {
  for (void* block : blocks_) ::operator delete(block);
  for (void* block : system_blocks_) {
    sys::FreeBlock(block, kSystemArenaBlock);
  }
}

void ValueArena::Reset() {
  for (void* block : blocks_) {
    if (block != first_block_) ::operator delete(block);
  }
  blocks_.clear();
  for (void* block : system_blocks_) {
    sys::FreeBlock(block, kSystemArenaBlock);
  }
  system_blocks_.clear();
  next_ = static_cast<char*>(first_block_);
  left_ = first_block_ == nullptr ? 0 : kArenaBlock;
  allocated_ = first_block_ == nullptr ? 0 : kArenaBlock;
  if (first_block_ != nullptr) blocks_.push_back(first_block_);
}

void* ValueArena::Allocate(size_t bytes) {
  bytes = (bytes + kArenaAlign - 1) & ~(kArenaAlign - 1);
  if (bytes > left_) {
    // Small trees take small blocks from the heap; once a tree is large,
    // it goes on in large blocks straight from the system, which a tree
    // that is freed gives back at once.
    const bool large = allocated_ >= kSystemArenaBlock;
    const size_t block_size = large ? kSystemArenaBlock : kArenaBlock;
    if (bytes > block_size / 4) {
      // A block of its own; the current block stays in use.
      blocks_.reserve(blocks_.size() + 1);
      void* block = ::operator new(bytes);
      blocks_.push_back(block);
      allocated_ += bytes;
      return block;
    }
    if (large) {
      system_blocks_.reserve(system_blocks_.size() + 1);
      void* block = sys::AllocateBlock(block_size);
      if (block == nullptr) throw std::bad_alloc();
      system_blocks_.push_back(block);
      next_ = static_cast<char*>(block);
    } else {
      blocks_.reserve(blocks_.size() + 1);
      next_ = static_cast<char*>(::operator new(block_size));
      blocks_.push_back(next_);
      if (first_block_ == nullptr) first_block_ = next_;
    }
    left_ = block_size;
    allocated_ += block_size;
  }
  void* p = next_;
  next_ += bytes;
  left_ -= bytes;
  return p;
}

Value ValueArena::String(std::string_view s) {
  Value v;
  if (v.StoreShort(s)) return v;
  const uint64_t size = s.size();
  char* block = static_cast<char*>(Allocate(sizeof size + s.size()));
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, s.data(), s.size());
  v.Store<const char*>(Value::kTagArenaString, block);
  return v;
}

Value ValueArena::List(size_t n, Value** items) {
  void* p = Allocate(sizeof(ValueList) + n * sizeof(Value));
  Value* data =
      reinterpret_cast<Value*>(static_cast<char*>(p) + sizeof(ValueList));
  std::uninitialized_value_construct_n(data, n);
  const ValueList* list = new (p) ValueList(n == 0 ? nullptr : data, n);
  *items = data;
  Value v;
  v.Store<const ValueList*>(Value::kTagArenaList, list);
  return v;
}

const ValueMap* ValueArena::NewMap(ValueMap::value_type* entries,
                                   const uint32_t* order, size_t n) {
  void* p = Allocate(sizeof(ValueMap) + n * sizeof(ValueMap::value_type));
  auto* data = reinterpret_cast<ValueMap::value_type*>(static_cast<char*>(p) +
                                                       sizeof(ValueMap));
  if (order == nullptr) {
    std::uninitialized_move_n(entries, n, data);
  } else {
    for (size_t i = 0; i < n; ++i) {
      new (data + i) ValueMap::value_type(std::move(entries[order[i]]));
    }
  }
  return new (p) ValueMap(n == 0 ? nullptr : data, n);
}

Value ValueArena::Map(ValueMap::value_type* entries, const uint32_t* order,
                      size_t n) {
  Value v;
  v.Store<const ValueMap*>(Value::kTagArenaMap, NewMap(entries, order, n));
  return v;
}

}  // namespace fraymark
