// The JSON writer: Values as the exact text the program sends and dumps,
// strings escaped byte by byte, and the exact size of that text beforehand
// so that a large document is written into one allocation.
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.h"
#include "text/json.h"
#include "text/numfmt.h"

namespace fraymark {
namespace {

// How the string writer treats each byte: copied as it is, escaped, or the
// lead of a non-ASCII sequence that must be checked.
enum ByteClass : uint8_t { kPlain = 0, kEscape = 1, kNonAscii = 2 };

constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
      t[c] = kEscape;
    } else if (c >= 0x80) {
      t[c] = kNonAscii;
    } else {
      t[c] = kPlain;
    }
  }
  return t;
}
constexpr std::array<uint8_t, 256> kByteClass = MakeByteClasses();

// The number of plain bytes at the start of p[0, n): the writer copies
// such runs (base64 text, mostly) as they are. Scans 16 bytes at a time
// where SSE2 is there (every x86-64 processor), else 8 at a time with word
// arithmetic.
size_t PlainPrefix(const unsigned char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  // '"' (0x22) and '&' (0x26) differ only in bit 2, '<' (0x3c) and '>'
  // (0x3e) only in bit 1, so setting that bit finds both with one compare.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i bit2 = _mm_set1_epi8(0x04);
  const __m128i quote_amp = _mm_set1_epi8(0x26);
  const __m128i bit1 = _mm_set1_epi8(0x02);
  const __m128i angles = _mm_set1_epi8(0x3e);
  const __m128i backslash = _mm_set1_epi8(0x5c);
  auto needs_care = [&](__m128i v) {
    // As signed bytes, those from 0x80 up are below 0x20 too.
    __m128i bad = _mm_cmplt_epi8(v, space);
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(v, bit2), quote_amp));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(v, bit1), angles));
    return _mm_or_si128(bad, _mm_cmpeq_epi8(v, backslash));
  };
  for (; i + 32 <= n; i += 32) {
    __m128i a =
        needs_care(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    __m128i b = needs_care(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
    if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
  }
  for (; i + 16 <= n; i += 16) {
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        needs_care(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)))));
    if (mask != 0) return i + static_cast<size_t>(std::countr_zero(mask));
  }
  // The last 4 to 15 bytes (all of a short string, such as a key) at once,
  // as two loads that may overlap; any byte that needs care is then found
  // one by one below.
  if (n - i >= 4) {
    const unsigned char* rest = p + i;
    const size_t left = n - i;
    __m128i v;
    if (left >= 8) {
      uint64_t lo, hi;
      std::memcpy(&lo, rest, 8);
      std::memcpy(&hi, rest + left - 8, 8);
      v = _mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo));
    } else {
      uint32_t lo, hi;
      std::memcpy(&lo, rest, 4);
      std::memcpy(&hi, rest + left - 4, 4);
      v = _mm_set_epi32(static_cast<int>(hi), static_cast<int>(lo),
                        static_cast<int>(hi), static_cast<int>(lo));
    }
    if (_mm_movemask_epi8(needs_care(v)) == 0) return n;
  }
#else
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    auto has_byte = [&](unsigned char c) { return has_zero(w ^ (kOnes * c)); };
    uint64_t bad = w & kHigh;                // non-ASCII
    bad |= (w - kOnes * 0x20) & ~w & kHigh;  // below 0x20
    bad |= has_byte('"') | has_byte('\\') | has_byte('<') | has_byte('>') |
           has_byte('&');
    if (bad != 0) break;
  }
#endif
  while (i < n && kByteClass[p[i]] == kPlain) ++i;
  return i;
}

void AppendEscape(unsigned char c, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out->append("\\\"");
      return;
    case '\\':
      out->append("\\\\");
      return;
    case '\b':
      out->append("\\b");
      return;
    case '\f':
      out->append("\\f");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\r':
      out->append("\\r");
      return;
    case '\t':
      out->append("\\t");
      return;
    default: {
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out->append(buf, sizeof buf);
    }
  }
}

void AppendIndent(int level, std::string* out) {
  out->append(static_cast<size_t>(level) * 2, ' ');
}

Status AppendList(const ValueList& list, JsonLayout layout, int level,
                  std::string* out) {
  if (list.empty()) {
    out->append("[]");
    return {};
  }
  bool indented = layout == JsonLayout::kIndented;
  out->push_back('[');
  bool first = true;
  for (const Value& v : list) {
    if (!first) out->push_back(',');
    first = false;
    if (indented) {
      out->push_back('\n');
      AppendIndent(level + 1, out);
    }
    if (auto st = AppendJsonValue(v, layout, level + 1, out); !st) return st;
  }
  if (indented) {
    out->push_back('\n');
    AppendIndent(level, out);
  }
  out->push_back(']');
  return {};
}

// The length of an escape that AppendEscape writes for `c`.
size_t EscapeSize(unsigned char c) {
  switch (c) {
    case '"':
    case '\\':
    case '\b':
    case '\f':
    case '\n':
    case '\r':
    case '\t':
      return 2;
    default:
      return 6;
  }
}

// The exact length of the text that AppendJsonString appends for `s`,
// found by the same walk over its bytes.
size_t JsonStringSize(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t size = n + 2;
  size_t i = 0;
  while (i < n) {
    i += PlainPrefix(p + i, n - i);
    if (i >= n) break;
    unsigned char c = p[i];
    if (kByteClass[c] == kNonAscii) {
      size_t len = Utf8SeqLen(s, i);
      if (len == 0) {
        size += 6 - 1;  // \ufffd for the byte
        ++i;
      } else if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 &&
                 (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        size += 6 - 3;  // \u2028 or \u2029
        i += 3;
      } else {
        i += len;
      }
      continue;
    }
    size += EscapeSize(c) - 1;
    ++i;
  }
  return size;
}

// Adds up the exact length of the text that AppendJsonValue and
// AppendJsonMap write, following the same layout rules; numbers are
// written into a scratch buffer to be measured.
class JsonSizer {
 public:
  explicit JsonSizer(JsonLayout layout)
      : indented_(layout == JsonLayout::kIndented) {}

  size_t size() const { return size_; }

  Status AddValue(const Value& v, int level) {
    switch (v.kind()) {
      case Value::Kind::kNull:
        size_ += 4;
        return {};
      case Value::Kind::kBool:
        size_ += v.as_bool() ? 4 : 5;
        return {};
      case Value::Kind::kInt: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
        size_ += static_cast<size_t>(r.ptr - buf);
        return {};
      }
      case Value::Kind::kFloat: {
        scratch_.clear();
        if (auto st = AppendJsonNumber(v.as_float(), &scratch_); !st) {
          return st;
        }
        size_ += scratch_.size();
        return {};
      }
      case Value::Kind::kString:
        size_ += JsonStringSize(v.as_string());
        return {};
      case Value::Kind::kList:
        return AddList(v.as_list(), level);
      case Value::Kind::kMap:
        return AddMap(v.as_map(), level);
    }
    return {};
  }

  Status AddMap(const ValueMap& m, int level) {
    if (m.empty()) {
      size_ += 2;
      return {};
    }
    for (const auto& [key, value] : m) {
      // A separator or the opening brace, the line's indentation, the key
      // and the colon.
      size_ +=
          1 + LineStart(level + 1) + JsonStringSize(key) + (indented_ ? 2 : 1);
      if (auto st = AddValue(value, level + 1); !st) return st;
    }
    size_ += LineStart(level) + 1;
    return {};
  }

 private:
  Status AddList(const ValueList& list, int level) {
    if (list.empty()) {
      size_ += 2;
      return {};
    }
    for (const Value& item : list) {
      size_ += 1 + LineStart(level + 1);
      if (auto st = AddValue(item, level + 1); !st) return st;
    }
    size_ += LineStart(level) + 1;
    return {};
  }

  // A line break and the indentation of `level`, when indented.
  size_t LineStart(int level) const {
    return indented_ ? 1 + static_cast<size_t>(level) * 2 : 0;
  }

  bool indented_;
  size_t size_ = 0;
  std::string scratch_;
};

}  // namespace

void AppendJsonString(std::string_view s, std::string* out) {
  out->reserve(out->size() + s.size() + 2);
  out->push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  size_t run = 0;  // start of the bytes not yet appended
  while (i < n) {
    i += PlainPrefix(p + i, n - i);
    if (i >= n) break;
    unsigned char c = p[i];
    if (kByteClass[c] == kNonAscii) {
      size_t len = Utf8SeqLen(s, i);
      if (len == 0) {
        out->append(s.data() + run, i - run);
        out->append("\\ufffd");
        run = ++i;
      } else if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 &&
                 (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        out->append(s.data() + run, i - run);
        out->append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
        run = i;
      } else {
        i += len;
      }
      continue;
    }
    out->append(s.data() + run, i - run);
    AppendEscape(c, out);
    run = ++i;
  }
  out->append(s.data() + run, n - run);
  out->push_back('"');
}

Status AppendJsonNumber(double d, std::string* out) {
  if (!std::isfinite(d)) {
    return Fail("json: unsupported value: " + FormatFloatV(d));
  }
  std::string digits;
  int exp = 0;
  ShortestDigits(d, &digits, &exp);
  if (std::signbit(d)) out->push_back('-');
  if (d != 0 && (exp < -6 || exp >= 21)) {
    out->push_back(digits[0]);
    if (digits.size() > 1) {
      out->push_back('.');
      out->append(digits, 1);
    }
    out->push_back('e');
    out->push_back(exp < 0 ? '-' : '+');
    out->append(std::to_string(exp < 0 ? -exp : exp));
    return {};
  }
  int point = exp + 1;  // digits before the decimal point
  int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-point), '0');
    out->append(digits);
  } else if (point >= n) {
    out->append(digits);
    out->append(static_cast<size_t>(point - n), '0');
  } else {
    out->append(digits, 0, static_cast<size_t>(point));
    out->push_back('.');
    out->append(digits, static_cast<size_t>(point));
  }
  return {};
}

Status AppendJsonValue(const Value& v, JsonLayout layout, int level,
                       std::string* out) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out->append("null");
      return {};
    case Value::Kind::kBool:
      out->append(v.as_bool() ? "true" : "false");
      return {};
    case Value::Kind::kInt: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out->append(buf, static_cast<size_t>(r.ptr - buf));
      return {};
    }
    case Value::Kind::kFloat:
      return AppendJsonNumber(v.as_float(), out);
    case Value::Kind::kString:
      AppendJsonString(v.as_string(), out);
      return {};
    case Value::Kind::kList:
      return AppendList(v.as_list(), layout, level, out);
    case Value::Kind::kMap:
      return AppendJsonMap(v.as_map(), layout, level, out);
  }
  return {};
}

Status AppendJsonMap(const ValueMap& m, JsonLayout layout, int level,
                     std::string* out) {
  if (m.empty()) {
    out->append("{}");
    return {};
  }
  bool indented = layout == JsonLayout::kIndented;
  out->push_back('{');
  bool first = true;
  for (const auto& [key, value] : m) {
    if (!first) out->push_back(',');
    first = false;
    if (indented) {
      out->push_back('\n');
      AppendIndent(level + 1, out);
    }
    AppendJsonString(key, out);
    out->append(indented ? ": " : ":");
    if (auto st = AppendJsonValue(value, layout, level + 1, out); !st) {
      return st;
    }
  }
  if (indented) {
    out->push_back('\n');
    AppendIndent(level, out);
  }
  out->push_back('}');
  return {};
}

Result<size_t> JsonValueSize(const Value& v, JsonLayout layout, int level) {
  JsonSizer sizer(layout);
  if (auto st = sizer.AddValue(v, level); !st) return Fail(st.error());
  return sizer.size();
}

Result<size_t> JsonMapSize(const ValueMap& m, JsonLayout layout, int level) {
  JsonSizer sizer(layout);
  if (auto st = sizer.AddMap(m, level); !st) return Fail(st.error());
  return sizer.size();
}

Result<std::string> EncodeJson(const Value& v, JsonLayout layout) {
  Result<size_t> size = JsonValueSize(v, layout, 0);
  if (!size) return Fail(std::move(size.error()));
  std::string out;
  out.reserve(*size);
  if (auto st = AppendJsonValue(v, layout, 0, &out); !st) {
    return Fail(std::move(st.error()));
  }
  return out;
}

}  // namespace fraymark
