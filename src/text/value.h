// The neutral value tree that the add-on's Lua data becomes. A Value tree is
// immutable once made and may be read from any thread.
//
// The tree is built for size and speed, as a 48 MB file makes half a
// million values: a Value takes 16 bytes (strings of up to 14 bytes are
// kept inside it), a list is one array of Values and a map one array of
// entries sorted by key. The reader builds its tree in a ValueArena and
// hands it out as a MapPtr that owns the arena, so the whole tree is freed
// at once; a match's map is a MapPtr that shares that ownership. Values
// made by the factories below (in tests, say) own their parts instead, and
// copying any Value copies its whole subtree into such owned parts.
#ifndef FRAYMARK_TEXT_VALUE_H_
#define FRAYMARK_TEXT_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fraymark {

class ValueArena;
class ValueList;
class ValueMap;
using MapPtr = std::shared_ptr<const ValueMap>;

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kFloat, kString, kList, kMap };

  Value() noexcept : raw_{} {}
  Value(const Value& other);
  Value(Value&& other) noexcept {
    std::memcpy(raw_, other.raw_, sizeof raw_);
    other.SetTag(kTagNull);
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      if (tag() >= kTagOwnedString) Release();
      std::memcpy(raw_, other.raw_, sizeof raw_);
      other.SetTag(kTagNull);
    }
    return *this;
  }
  ~Value() {
    if (tag() >= kTagOwnedString) Release();
  }

  static Value Bool(bool b);
  static Value Int(int64_t i);
  static Value Float(double d);
  static Value String(std::string_view s);
  static Value List(ValueList list);
  static Value Map(ValueMap map);

  Kind kind() const;
  bool is_null() const { return tag() == kTagNull; }
  // Each accessor below may only be called on a value of its kind.
  bool as_bool() const { return Load<bool>(); }
  int64_t as_int() const { return Load<int64_t>(); }
  double as_float() const { return Load<double>(); }
  std::string_view as_string() const;
  const ValueList& as_list() const { return *Load<const ValueList*>(); }
  const ValueMap& as_map() const { return *Load<const ValueMap*>(); }

 private:
  friend class ValueArena;

  // How the 16 bytes are used: a scalar or a pointer in the first 8; or a
  // short string's bytes in the first 14 and its length in byte 14. Byte 15
  // is the tag. A long string is a block holding its length (uint64_t) and
  // then its bytes. Pointers of the arena kinds point into a ValueArena;
  // those of the owned kinds to heap memory that the value frees.
  enum Tag : unsigned char {
    kTagNull,
    kTagBool,
    kTagInt,
    kTagFloat,
    kTagShortString,
    kTagArenaString,
    kTagArenaList,
    kTagArenaMap,
    kTagOwnedString,  // from here on the value owns what it points to
    kTagOwnedList,
    kTagOwnedMap,
  };
  static constexpr size_t kShortMax = 14;
  static constexpr size_t kLengthByte = 14;
  static constexpr size_t kTagByte = 15;

  unsigned char tag() const { return raw_[kTagByte]; }
  void SetTag(unsigned char t) { raw_[kTagByte] = t; }
  template <typename T>
  T Load() const {
    T t;
    std::memcpy(&t, raw_, sizeof t);
    return t;
  }
  template <typename T>
  void Store(unsigned char t, T payload) {
    std::memcpy(raw_, &payload, sizeof payload);
    SetTag(t);
  }
  // A short string held inside the value, or false when `s` is too long.
  bool StoreShort(std::string_view s);
  // Frees what an owning value points to; leaves the tag unchanged.
  void Release();
  // A string too long to be kept inside the value, in a block of its own.
  static Value LongString(std::string_view s);

  alignas(8) unsigned char raw_[16];  // all zero: null
};

// A map's key: a byte string, read through std::string_view.
class ValueKey {
 public:
  ValueKey() : v_(Value::String({})) {}
  ValueKey(std::string_view s) : v_(Value::String(s)) {}
  ValueKey(const char* s) : ValueKey(std::string_view(s)) {}
  ValueKey(const std::string& s) : ValueKey(std::string_view(s)) {}

  std::string_view view() const { return v_.as_string(); }
  operator std::string_view() const { return view(); }
  size_t size() const { return view().size(); }
  friend bool operator==(const ValueKey& a, std::string_view b) {
    return a.view() == b;
  }

 private:
  friend class ValueArena;
  explicit ValueKey(Value v) : v_(std::move(v)) {}
  Value v_;  // a string
};

// A list: an array of Values.
class ValueList {
 public:
  using value_type = Value;
  using const_iterator = const Value*;
  using iterator = const_iterator;

  ValueList() = default;
  ValueList(std::initializer_list<Value> items);
  ValueList(const ValueList& other);
  ValueList(ValueList&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  ValueList& operator=(ValueList other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~ValueList();

  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Value& operator[](size_t i) const { return data_[i]; }

 private:
  friend class ValueArena;
  ValueList(Value* data, size_t size) : data_(data), size_(size) {}

  Value* data_ = nullptr;
  size_t size_ = 0;
};

// A map from byte-string keys to Values: one array of entries sorted by
// key, compared byte by byte (as unsigned bytes), the order in which every
// JSON form of a map is written. Keys are unique.
class ValueMap {
 public:
  using value_type = std::pair<ValueKey, Value>;
  using const_iterator = const value_type*;
  using iterator = const_iterator;

  ValueMap() = default;
  // Takes entries in any order and sorts them once. Of entries with equal
  // keys only the first is kept.
  explicit ValueMap(std::vector<value_type> entries);
  ValueMap(std::initializer_list<value_type> entries);
  ValueMap(const ValueMap& other);
  ValueMap(ValueMap&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  ValueMap& operator=(ValueMap other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~ValueMap();

  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The entry with `key`, or end().
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }

 private:
  friend class ValueArena;
  ValueMap(value_type* data, size_t size) : data_(data), size_(size) {}

  value_type* data_ = nullptr;
  size_t size_ = 0;
};

// Memory in which a tree is built and freed at once: strings, lists and
// maps are carved out of blocks, without a heap call per value, and
// nothing in it is freed on its own. Values made here own nothing and must
// not outlive the arena. Used by one thread at a time.
class ValueArena {
 public:
  ValueArena() = default;
  ValueArena(const ValueArena&) = delete;
  ValueArena& operator=(const ValueArena&) = delete;
  ~ValueArena();

  // A string; short ones are kept inside the Value, as ever.
  Value String(std::string_view s);
  ValueKey Key(std::string_view s) { return ValueKey(String(s)); }
  // A list of `n` nulls, filled in place through *items afterwards.
  Value List(size_t n, Value** items);
  // A map of the `n` entries at `entries`, which are moved from, taken in
  // the order of the indices at `order` (or as they are when it is null).
  // Their keys must be unique, and sorted in that order.
  Value Map(ValueMap::value_type* entries, const uint32_t* order, size_t n);
  // The same map, as an object of its own (a tree's root).
  const ValueMap* NewMap(ValueMap::value_type* entries, const uint32_t* order,
                         size_t n);

  // Forgets every value made here, keeping the first block for the values
  // made next: a reader that builds one match at a time and drops it
  // reuses the same memory. No value made before may be used afterwards.
  void Reset();

  // Bytes taken from the heap so far.
  uint64_t allocated() const { return allocated_; }

 private:
  // `bytes` of memory aligned for any value of the tree.
  void* Allocate(size_t bytes);

  std::vector<void*> blocks_;         // from the heap
  std::vector<void*> system_blocks_;  // from the system, 2 MiB each
  void* first_block_ = nullptr;       // the first block that values share
  char* next_ = nullptr;
  size_t left_ = 0;
  uint64_t allocated_ = 0;
};

inline Value Value::Bool(bool b) {
  Value v;
  v.Store(kTagBool, b);
  return v;
}

inline Value Value::Int(int64_t i) {
  Value v;
  v.Store(kTagInt, i);
  return v;
}

inline Value Value::Float(double d) {
  Value v;
  v.Store(kTagFloat, d);
  return v;
}

inline Value Value::String(std::string_view s) {
  Value v;
  if (v.StoreShort(s)) return v;
  return LongString(s);
}

inline Value::Kind Value::kind() const {
  static constexpr Kind kKinds[] = {
      Kind::kNull,   Kind::kBool,   Kind::kInt,  Kind::kFloat,
      Kind::kString, Kind::kString, Kind::kList, Kind::kMap,
      Kind::kString, Kind::kList,   Kind::kMap,
  };
  return kKinds[tag()];
}

inline std::string_view Value::as_string() const {
  if (tag() == kTagShortString) {
    return std::string_view(reinterpret_cast<const char*>(raw_),
                            raw_[kLengthByte]);
  }
  const char* block = Load<const char*>();
  uint64_t size;
  std::memcpy(&size, block, sizeof size);
  return std::string_view(block + sizeof size, static_cast<size_t>(size));
}

inline bool Value::StoreShort(std::string_view s) {
  if (s.size() > kShortMax) return false;
  if (!s.empty()) std::memcpy(raw_, s.data(), s.size());
  raw_[kLengthByte] = static_cast<unsigned char>(s.size());
  SetTag(kTagShortString);
  return true;
}

}  // namespace fraymark

#endif  // FRAYMARK_TEXT_VALUE_H_
