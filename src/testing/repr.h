// An exact text of a Value for tests and fuzz targets that compare trees:
// two trees share their text only when they are the same. Test code only;
// pure functions, any thread.
#ifndef FRAYMARK_TESTING_REPR_H_
#define FRAYMARK_TESTING_REPR_H_

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "text/value.h"

namespace fraymark::testing {

// How the text is written. kShort, for the expectations that tests spell
// out: map keys as they are and a NaN as "f:nan". kExact: map keys quoted
// like strings, and a NaN with its bits, so that no two trees share it.
// Both: integers in decimal, floats as "f:" and %.17g (every double apart,
// -0 and the infinities included), strings in quotes with their bytes
// outside printable ASCII as \xHH, lists in order, maps in key order.
enum class ReprForm { kShort, kExact };

inline void AppendReprBytes(std::string_view s, std::string* out) {
  out->push_back('"');
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out->push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      *out += buf;
    }
  }
  out->push_back('"');
}

inline void AppendRepr(const Value& v, ReprForm form, std::string* out);

inline void AppendReprMap(const ValueMap& m, ReprForm form, std::string* out) {
  out->push_back('{');
  bool first = true;
  for (const auto& [key, value] : m) {
    if (!first) out->push_back(',');
    first = false;
    if (form == ReprForm::kExact) {
      AppendReprBytes(key.view(), out);
    } else {
      out->append(key.view());
    }
    out->push_back(':');
    AppendRepr(value, form, out);
  }
  out->push_back('}');
}

// Recursive: trees from files nest at most a few hundred levels, which the
// interpreter's parser does not go beyond.
inline void AppendRepr(const Value& v, ReprForm form, std::string* out) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      *out += "null";
      return;
    case Value::Kind::kBool:
      *out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::kInt:
      *out += std::to_string(v.as_int());
      return;
    case Value::Kind::kFloat: {
      const double d = v.as_float();
      char buf[48];
      if (std::isnan(d) && form == ReprForm::kExact) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        std::snprintf(buf, sizeof buf, "f:nan/%016llx",
                      static_cast<unsigned long long>(bits));
      } else if (std::isnan(d)) {
        std::snprintf(buf, sizeof buf, "f:nan");
      } else {
        std::snprintf(buf, sizeof buf, "f:%.17g", d);
      }
      *out += buf;
      return;
    }
    case Value::Kind::kString:
      AppendReprBytes(v.as_string(), out);
      return;
    case Value::Kind::kList: {
      out->push_back('[');
      bool first = true;
      for (const Value& item : v.as_list()) {
        if (!first) out->push_back(',');
        first = false;
        AppendRepr(item, form, out);
      }
      out->push_back(']');
      return;
    }
    case Value::Kind::kMap:
      AppendReprMap(v.as_map(), form, out);
      return;
  }
}

// The short text of `v`.
inline std::string Repr(const Value& v) {
  std::string out;
  AppendRepr(v, ReprForm::kShort, &out);
  return out;
}

}  // namespace fraymark::testing

#endif  // FRAYMARK_TESTING_REPR_H_
