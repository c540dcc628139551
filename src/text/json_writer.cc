// The JSON writer: Values as the exact text the program sends and dumps,
// strings escaped byte by byte. The same writer counts the bytes of that
// text beforehand, so that a large document is written into one
// allocation.
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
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

// Where the writer's text goes: StringSink appends it to a string,
// BufferSink writes it into a buffer of a fixed size. The writer below is
// written once over either.
class StringSink {
 public:
  explicit StringSink(std::string* out) : out_(out) {}
  void Put(char c) { out_->push_back(c); }
  void Put(std::string_view s) { out_->append(s); }
  void Put(const char* p, size_t n) { out_->append(p, n); }
  void Fill(size_t n, char c) { out_->append(n, c); }
  void Reserve(size_t n) { out_->reserve(out_->size() + n); }

 private:
  std::string* out_;
};

// Writes into a buffer of a fixed size; once a piece does not fit, it
// writes nothing more and says so.
class BufferSink {
 public:
  BufferSink(char* out, size_t capacity)
      : start_(out), p_(out), end_(out + capacity) {}
  bool full() const { return full_; }
  size_t size() const { return static_cast<size_t>(p_ - start_); }
  void Put(char c) {
    if (!full_ && p_ != end_) {
      *p_++ = c;
    } else {
      full_ = true;
    }
  }
  void Put(std::string_view s) { Put(s.data(), s.size()); }
  void Put(const char* s, size_t n) {
    if (!full_ && static_cast<size_t>(end_ - p_) >= n) {
      std::memcpy(p_, s, n);
      p_ += n;
    } else {
      full_ = true;
    }
  }
  void Fill(size_t n, char c) {
    if (!full_ && static_cast<size_t>(end_ - p_) >= n) {
      std::memset(p_, c, n);
      p_ += n;
    } else {
      full_ = true;
    }
  }
  void Reserve(size_t) {}

 private:
  char* start_;
  char* p_;
  char* end_;
  bool full_ = false;
};

template <typename Sink>
void PutEscape(unsigned char c, Sink& out) {
  switch (c) {
    case '"':
      out.Put("\\\"");
      return;
    case '\\':
      out.Put("\\\\");
      return;
    case '\b':
      out.Put("\\b");
      return;
    case '\f':
      out.Put("\\f");
      return;
    case '\n':
      out.Put("\\n");
      return;
    case '\r':
      out.Put("\\r");
      return;
    case '\t':
      out.Put("\\t");
      return;
    default: {
      char buf[6] = {
          '\\', 'u', '0', '0', AsciiHexDigit(c >> 4u), AsciiHexDigit(c)};
      out.Put(buf, sizeof buf);
    }
  }
}

template <typename Sink>
void PutString(std::string_view s, Sink& out) {
  out.Reserve(s.size() + 2);
  out.Put('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  size_t run = 0;  // start of the bytes not yet written
  while (i < n) {
    i += PlainPrefix(p + i, n - i);
    if (i >= n) break;
    unsigned char c = p[i];
    if (kByteClass[c] == kNonAscii) {
      size_t len = Utf8SeqLen(s, i);
      if (len == 0) {
        out.Put(s.data() + run, i - run);
        out.Put("\\ufffd");
        run = ++i;
      } else if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 &&
                 (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        out.Put(s.data() + run, i - run);
        out.Put(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
        run = i;
      } else {
        i += len;
      }
      continue;
    }
    out.Put(s.data() + run, i - run);
    PutEscape(c, out);
    run = ++i;
  }
  out.Put(s.data() + run, n - run);
  out.Put('"');
}

template <typename Sink>
Status PutNumber(double d, Sink& out) {
  if (!std::isfinite(d)) {
    return Fail("json: unsupported value: " + FormatFloatV(d));
  }
  std::string digits;
  int exp = 0;
  ShortestDigits(d, &digits, &exp);
  if (std::signbit(d)) out.Put('-');
  if (d != 0 && (exp < -6 || exp >= 21)) {
    out.Put(digits[0]);
    if (digits.size() > 1) {
      out.Put('.');
      out.Put(std::string_view(digits).substr(1));
    }
    out.Put('e');
    out.Put(exp < 0 ? '-' : '+');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, exp < 0 ? -exp : exp);
    out.Put(buf, static_cast<size_t>(r.ptr - buf));
    return {};
  }
  int point = exp + 1;  // digits before the decimal point
  int n = static_cast<int>(digits.size());
  std::string_view all(digits);
  if (point <= 0) {
    out.Put("0.");
    out.Fill(static_cast<size_t>(-point), '0');
    out.Put(all);
  } else if (point >= n) {
    out.Put(all);
    out.Fill(static_cast<size_t>(point - n), '0');
  } else {
    out.Put(all.substr(0, static_cast<size_t>(point)));
    out.Put('.');
    out.Put(all.substr(static_cast<size_t>(point)));
  }
  return {};
}

// Writes Values in one layout. Arrays and objects open on the current line;
// when indented, each item starts a line indented by two spaces per level,
// keys are followed by ": ", and the closing bracket stands on a line of
// its own at the container's level. Empty containers are "[]" and "{}".
template <typename Sink>
class Writer {
 public:
  Writer(JsonLayout layout, Sink& out)
      : indented_(layout == JsonLayout::kIndented), out_(out) {}

  Status PutValue(const Value& v, int level) {
    switch (v.kind()) {
      case Value::Kind::kNull:
        out_.Put("null");
        return {};
      case Value::Kind::kBool:
        out_.Put(v.as_bool() ? std::string_view("true")
                             : std::string_view("false"));
        return {};
      case Value::Kind::kInt: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
        out_.Put(buf, static_cast<size_t>(r.ptr - buf));
        return {};
      }
      case Value::Kind::kFloat:
        return PutNumber(v.as_float(), out_);
      case Value::Kind::kString:
        PutString(v.as_string(), out_);
        return {};
      case Value::Kind::kList:
        return PutList(v.as_list(), level);
      case Value::Kind::kMap:
        return PutMap(v.as_map(), level);
    }
    return {};
  }

  Status PutMap(const ValueMap& m, int level) {
    if (m.empty()) {
      out_.Put("{}");
      return {};
    }
    char open = '{';
    for (const auto& [key, value] : m) {
      out_.Put(open);
      open = ',';
      LineStart(level + 1);
      PutString(key, out_);
      out_.Put(indented_ ? std::string_view(": ") : std::string_view(":"));
      if (auto st = PutValue(value, level + 1); !st) return st;
    }
    LineStart(level);
    out_.Put('}');
    return {};
  }

 private:
  Status PutList(const ValueList& list, int level) {
    if (list.empty()) {
      out_.Put("[]");
      return {};
    }
    char open = '[';
    for (const Value& item : list) {
      out_.Put(open);
      open = ',';
      LineStart(level + 1);
      if (auto st = PutValue(item, level + 1); !st) return st;
    }
    LineStart(level);
    out_.Put(']');
    return {};
  }

  // A line break and the indentation of `level`, when indented.
  void LineStart(int level) {
    if (!indented_) return;
    out_.Put('\n');
    out_.Fill(static_cast<size_t>(level) * 2, ' ');
  }

  bool indented_;
  Sink& out_;
};

}  // namespace

void AppendJsonString(std::string_view s, std::string* out) {
  StringSink sink(out);
  PutString(s, sink);
}

Status AppendJsonValue(const Value& v, JsonLayout layout, int level,
                       std::string* out) {
  StringSink sink(out);
  return Writer<StringSink>(layout, sink).PutValue(v, level);
}

Status AppendJsonMap(const ValueMap& m, JsonLayout layout, int level,
                     std::string* out) {
  StringSink sink(out);
  return Writer<StringSink>(layout, sink).PutMap(m, level);
}

Result<std::optional<size_t>> WriteJsonMap(const ValueMap& m, JsonLayout layout,
                                           int level, char* out,
                                           size_t capacity) {
  BufferSink sink(out, capacity);
  if (auto st = Writer<BufferSink>(layout, sink).PutMap(m, level); !st) {
    return Fail(st.error());
  }
  if (sink.full()) return std::optional<size_t>();
  return std::optional<size_t>(sink.size());
}

}  // namespace fraymark
