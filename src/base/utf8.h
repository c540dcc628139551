// Strict UTF-8 validation, the one rule of which sequences are valid: the
// JSON reader and writer use it, and text/quote.h decodes runes by it. Pure
// functions; any thread.
#ifndef FRAYMARK_BASE_UTF8_H_
#define FRAYMARK_BASE_UTF8_H_

#include <cstddef>
#include <string_view>

namespace fraymark {

// Whether `c` continues a multi-byte sequence (10xxxxxx).
inline bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the
// byte there does not start one. Strict: no overlong forms, no surrogates,
// nothing above U+10FFFF. s[i] must be at least 0x80.
inline size_t Utf8SeqLen(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t left = s.size() - i;
  unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF) {
    return left >= 2 && IsUtf8Continuation(p[1]) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    return p[1] >= lo && p[1] <= hi && IsUtf8Continuation(p[2]) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    return p[1] >= lo && p[1] <= hi && IsUtf8Continuation(p[2]) &&
                   IsUtf8Continuation(p[3])
               ? 4
               : 0;
  }
  return 0;
}

// The length of `s` without a multi-byte sequence that its last bytes begin
// but do not finish: where text cut at an arbitrary byte can be cut
// without splitting a character. Bytes that begin no sequence count as
// whole.
inline size_t CompleteUtf8Prefix(std::string_view s) {
  const size_t n = s.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(s[n - back]);
    if (IsUtf8Continuation(c)) continue;
    // Lead bytes as Utf8SeqLen takes them: 0xC2 to 0xF4.
    const size_t len = c >= 0xF5   ? 1
                       : c >= 0xF0 ? 4
                       : c >= 0xE0 ? 3
                       : c >= 0xC2 ? 2
                                   : 1;
    return len > back ? n - back : n;
  }
  return n;
}

// UTF-16's surrogates: a high one (U+D800 to U+DBFF) followed by a low one
// (U+DC00 to U+DFFF) stand together for one code point from U+10000 up.
constexpr bool IsHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
// The code point of a high and a low surrogate.
constexpr char32_t CombineSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// U+FFFD, which stands for a byte that starts no valid sequence.
inline constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

}  // namespace fraymark

#endif  // FRAYMARK_BASE_UTF8_H_
