#include "json.h"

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

#include "numfmt.h"
#include "quote.h"

namespace fraymark {
namespace {

// ---- UTF-8 ----

bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the
// byte there does not start one. Strict: no overlong forms, no surrogates,
// nothing above U+10FFFF. s[i] must be at least 0x80.
size_t Utf8SeqLen(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t left = s.size() - i;
  unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) {
    return left >= 2 && IsCont(p[1]) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    return p[1] >= lo && p[1] <= hi && IsCont(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    return p[1] >= lo && p[1] <= hi && IsCont(p[2]) && IsCont(p[3]) ? 4 : 0;
  }
  return 0;
}

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

// ---- Writing ----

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

// ---- Reading ----

// A byte as Go's JSON scanner quotes it in messages: 'x', '\n', '\x01',
// '\u0080'; bytes from 0x80 up are shown as the character U+0080..U+00FF.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  char buf[16];
  switch (c) {
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    std::snprintf(buf, sizeof buf, "'\\x%02x'", c);
    return buf;
  }
  if (c < 0x80) return std::string("'") + static_cast<char>(c) + "'";
  // U+0080..U+009F are control characters, U+00A0 a non-ASCII space and
  // U+00AD a format character: none is printable.
  if (c < 0xA0 || c == 0xA0 || c == 0xAD) {
    std::snprintf(buf, sizeof buf, "'\\u%04x'", c);
    return buf;
  }
  std::string s = "'";
  AppendRune(c, &s);
  s.push_back('\'');
  return s;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<JsonNode> Parse() {
    JsonNode root;
    if (!ParseDocument(&root)) return Fail(std::move(error_));
    return root;
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  unsigned char Peek() const { return static_cast<unsigned char>(s_[pos_]); }

  void SkipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool EndError() {
    error_ = "unexpected end of JSON input";
    return false;
  }
  bool CharError(unsigned char c, const char* context) {
    error_ = "invalid character " + QuoteChar(c) + " " + context;
    return false;
  }

  // The whole document, without recursion: `open` holds the arrays and
  // objects that are not closed yet, innermost last.
  bool ParseDocument(JsonNode* root) {
    std::vector<JsonNode*> open;
    JsonNode* target = root;  // the node that the next value fills
    for (;;) {
      // A value starts here.
      SkipSpace();
      if (AtEnd()) return EndError();
      unsigned char c = Peek();
      bool opened = false;
      if (c == '{' || c == '[') {
        if (open.size() >= static_cast<size_t>(kJsonMaxDepth)) {
          return CharError(c, "exceeded max depth");
        }
        ++pos_;
        target->kind =
            c == '{' ? JsonNode::Kind::kObject : JsonNode::Kind::kArray;
        open.push_back(target);
        SkipSpace();
        if (AtEnd()) return EndError();
        unsigned char d = Peek();
        if (c == '[') {
          if (d == ']') {
            ++pos_;
            open.pop_back();
          } else {
            target->items.emplace_back();
            target = &target->items.back();
            opened = true;
          }
        } else if (d == '}') {
          ++pos_;
          open.pop_back();
        } else if (d == '"') {
          if (!ParseMemberStart(target, &target)) return false;
          opened = true;
        } else {
          return CharError(d, "looking for beginning of object key string");
        }
      } else if (!ParseScalar(target)) {
        return false;
      }
      if (opened) continue;

      // A value has ended: close containers or move on to the next value.
      for (;;) {
        SkipSpace();
        if (open.empty()) {
          if (!AtEnd()) return CharError(Peek(), "after top-level value");
          return true;
        }
        if (AtEnd()) return EndError();
        JsonNode* top = open.back();
        unsigned char d = Peek();
        if (top->kind == JsonNode::Kind::kArray) {
          if (d == ']') {
            ++pos_;
            open.pop_back();
            continue;
          }
          if (d != ',') return CharError(d, "after array element");
          ++pos_;
          top->items.emplace_back();
          target = &top->items.back();
          break;
        }
        if (d == '}') {
          ++pos_;
          open.pop_back();
          continue;
        }
        if (d != ',') return CharError(d, "after object key:value pair");
        ++pos_;
        SkipSpace();
        if (AtEnd()) return EndError();
        if (Peek() != '"') {
          return CharError(Peek(),
                           "looking for beginning of object key string");
        }
        if (!ParseMemberStart(top, &target)) return false;
        break;
      }
    }
  }

  // At the opening quote of a key: reads the key and the colon, adds the
  // member to `object` and points `value` at its value.
  bool ParseMemberStart(JsonNode* object, JsonNode** value) {
    std::string key;
    if (!ParseString(&key)) return false;
    SkipSpace();
    if (AtEnd()) return EndError();
    if (Peek() != ':') return CharError(Peek(), "after object key");
    ++pos_;
    object->members.emplace_back(std::move(key), JsonNode());
    *value = &object->members.back().second;
    return true;
  }

  bool ParseScalar(JsonNode* node) {
    unsigned char c = Peek();
    switch (c) {
      case '"':
        node->kind = JsonNode::Kind::kString;
        return ParseString(&node->text);
      case 't':
        node->kind = JsonNode::Kind::kBool;
        node->boolean = true;
        return ParseLiteral("true");
      case 'f':
        node->kind = JsonNode::Kind::kBool;
        return ParseLiteral("false");
      case 'n':
        node->kind = JsonNode::Kind::kNull;
        return ParseLiteral("null");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          node->kind = JsonNode::Kind::kNumber;
          return ParseNumber(&node->text);
        }
        return CharError(c, "looking for beginning of value");
    }
  }

  bool ParseLiteral(std::string_view word) {
    ++pos_;  // the first letter was checked by the caller
    for (size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (AtEnd()) return EndError();
      if (Peek() != static_cast<unsigned char>(word[i])) {
        std::string context = "in literal " + std::string(word) +
                              " (expecting '" + word[i] + "')";
        return CharError(Peek(), context.c_str());
      }
    }
    return true;
  }

  bool IsDigitAt() const { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; }

  bool ParseNumber(std::string* text) {
    size_t start = pos_;
    if (Peek() == '-') {
      ++pos_;
      if (AtEnd()) return EndError();
      if (!IsDigitAt()) return CharError(Peek(), "in numeric literal");
    }
    if (Peek() == '0') {
      ++pos_;
    } else {
      while (IsDigitAt()) ++pos_;
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (AtEnd()) return EndError();
      if (!IsDigitAt()) {
        return CharError(Peek(), "after decimal point in numeric literal");
      }
      while (IsDigitAt()) ++pos_;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (AtEnd()) return EndError();
      if (!IsDigitAt()) {
        return CharError(Peek(), "in exponent of numeric literal");
      }
      while (IsDigitAt()) ++pos_;
    }
    text->assign(s_.substr(start, pos_ - start));
    return true;
  }

  // Four hexadecimal digits at pos_; advances past them.
  bool ParseHex4(uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      if (AtEnd()) return EndError();
      unsigned char c = Peek();
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        return CharError(c, "in \\u hexadecimal character escape");
      }
      v = v * 16 + d;
    }
    *value = v;
    return true;
  }

  // At an opening quote: reads the string and unescapes it into `out`.
  bool ParseString(std::string* out) {
    ++pos_;
    out->clear();
    for (;;) {
      size_t run = pos_;
      while (pos_ < s_.size()) {
        unsigned char c = Peek();
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++pos_;
      }
      out->append(s_.data() + run, pos_ - run);
      if (AtEnd()) return EndError();
      unsigned char c = Peek();
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return CharError(c, "in string literal");
      if (c >= 0x80) {
        size_t len = Utf8SeqLen(s_, pos_);
        if (len == 0) {
          out->append(kReplacementUtf8);
          ++pos_;
        } else {
          out->append(s_.data() + pos_, len);
          pos_ += len;
        }
        continue;
      }
      // A backslash escape.
      ++pos_;
      if (AtEnd()) return EndError();
      c = Peek();
      ++pos_;
      switch (c) {
        case '"':
        case '\\':
        case '/':
          out->push_back(static_cast<char>(c));
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!ParseHex4(&cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A high surrogate followed by an escaped low one makes a
            // pair; any other surrogate stands for U+FFFD.
            uint32_t low = 0;
            if (cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u" &&
                Hex4At(pos_ + 2, &low) && low >= 0xDC00 && low <= 0xDFFF) {
              pos_ += 6;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              cp = 0xFFFD;
            }
          }
          AppendRune(cp, out);
          break;
        }
        default:
          return CharError(c, "in string escape code");
      }
    }
  }

  // Reads four hexadecimal digits at `at` without moving; false when they
  // are not all there.
  bool Hex4At(size_t at, uint32_t* value) const {
    if (at + 4 > s_.size()) return false;
    uint32_t v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      char c = s_[i];
      uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      v = v * 16 + d;
    }
    *value = v;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string error_;
};

// Reads one character of a member name for case-insensitive matching and
// returns it folded: ASCII letters to upper case, U+212A to 'K', U+017F to
// 'S'; other characters as their code point (bytes of invalid sequences as
// themselves, offset so that they match nothing but the same byte).
uint32_t NextFolded(std::string_view s, size_t* i) {
  unsigned char c = static_cast<unsigned char>(s[*i]);
  if (c < 0x80) {
    ++*i;
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  }
  size_t len = Utf8SeqLen(s, *i);
  if (len == 0) {
    ++*i;
    return 0x110000 + c;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + *i;
  uint32_t cp;
  if (len == 2) {
    cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  } else if (len == 3) {
    cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
  } else {
    cp = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) |
         ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
  *i += len;
  if (cp == 0x212A) return 'K';
  if (cp == 0x017F) return 'S';
  return cp;
}

}  // namespace

JsonNode::~JsonNode() {
  if (items.empty() && members.empty()) return;
  // Move every descendant that has children of its own onto a work list,
  // so that each node is destroyed with empty child lists.
  std::vector<JsonNode> pending;
  auto take_children = [&pending](JsonNode& n) {
    for (JsonNode& child : n.items) {
      if (!child.items.empty() || !child.members.empty()) {
        pending.push_back(std::move(child));
      }
    }
    for (auto& member : n.members) {
      JsonNode& child = member.second;
      if (!child.items.empty() || !child.members.empty()) {
        pending.push_back(std::move(child));
      }
    }
    n.items.clear();
    n.members.clear();
  };
  take_children(*this);
  while (!pending.empty()) {
    JsonNode node = std::move(pending.back());
    pending.pop_back();
    take_children(node);
  }
}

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

Result<JsonNode> ParseJson(std::string_view text) {
  return Parser(text).Parse();
}

bool JsonKeyMatches(std::string_view key, std::string_view field) {
  if (key == field) return true;
  size_t i = 0, j = 0;
  while (i < key.size() && j < field.size()) {
    if (NextFolded(key, &i) != NextFolded(field, &j)) return false;
  }
  return i == key.size() && j == field.size();
}

const char* JsonKindName(JsonNode::Kind kind) {
  switch (kind) {
    case JsonNode::Kind::kNull:
      return "null";
    case JsonNode::Kind::kBool:
      return "bool";
    case JsonNode::Kind::kNumber:
      return "number";
    case JsonNode::Kind::kString:
      return "string";
    case JsonNode::Kind::kArray:
      return "array";
    case JsonNode::Kind::kObject:
      return "object";
  }
  return "value";
}

Error JsonTypeError(JsonNode::Kind got, std::string_view target) {
  return Error("json: cannot unmarshal " + std::string(JsonKindName(got)) +
               " into " + std::string(target));
}

Status DecodeTextFields(const JsonNode& node,
                        std::span<const JsonTextField> fields) {
  for (const auto& [key, value] : node.members) {
    for (const auto& f : fields) {
      if (!JsonKeyMatches(key, f.name)) continue;
      if (value.kind == JsonNode::Kind::kString) {
        *f.field = value.text;
      } else if (value.kind != JsonNode::Kind::kNull) {
        return Fail(JsonTypeError(
            value.kind, "field " + std::string(f.name) + " of type string"));
      }
      break;
    }
  }
  return {};
}

}  // namespace fraymark
