// The neutral value tree that the add-on's Lua data becomes. Only the reader
// makes Values; lists and maps are held by shared pointer so that a match's
// map can be shared by reference with the reader's result. A Value tree is
// immutable once made and may be read from any thread.
#ifndef FRAYMARK_VALUE_H_
#define FRAYMARK_VALUE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace fraymark {

class Value;
using ValueList = std::vector<Value>;
// Keys are byte strings; std::map orders them by bytes, the order in which
// every JSON form of a map is written.
using ValueMap = std::map<std::string, Value, std::less<>>;
using ListPtr = std::shared_ptr<const ValueList>;
using MapPtr = std::shared_ptr<const ValueMap>;

class Value {
 public:
  enum class Kind { kNull, kBool, kInt, kFloat, kString, kList, kMap };

  Value() = default;
  static Value Bool(bool b) { return Value(Rep(b)); }
  static Value Int(int64_t i) { return Value(Rep(i)); }
  static Value Float(double d) { return Value(Rep(d)); }
  static Value String(std::string s) { return Value(Rep(std::move(s))); }
  static Value List(ListPtr l) { return Value(Rep(std::move(l))); }
  static Value Map(MapPtr m) { return Value(Rep(std::move(m))); }

  Kind kind() const { return static_cast<Kind>(rep_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool as_bool() const { return std::get<bool>(rep_); }
  int64_t as_int() const { return std::get<int64_t>(rep_); }
  double as_float() const { return std::get<double>(rep_); }
  const std::string& as_string() const { return std::get<std::string>(rep_); }
  const ValueList& as_list() const { return *std::get<ListPtr>(rep_); }
  const ValueMap& as_map() const { return *std::get<MapPtr>(rep_); }
  const ListPtr& list_ptr() const { return std::get<ListPtr>(rep_); }
  const MapPtr& map_ptr() const { return std::get<MapPtr>(rep_); }

 private:
  // The alternatives' order matches Kind.
  using Rep = std::variant<std::monostate, bool, int64_t, double, std::string,
                           ListPtr, MapPtr>;
  explicit Value(Rep rep) : rep_(std::move(rep)) {}
  Rep rep_;
};

}  // namespace fraymark

#endif  // FRAYMARK_VALUE_H_
