// Text rules of ASCII alone, for the formats and protocols whose rules are
// ASCII: HTTP header names and methods, URL schemes and hosts, hex digits,
// file names compared as the game writes them. Case folding of all of
// Unicode is casefold.h's. Pure functions; any thread.
#ifndef FRAYMARK_BASE_ASCII_H_
#define FRAYMARK_BASE_ASCII_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fraymark {

// 'A'-'Z' as 'a'-'z'; every other value as it is.
constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char32_t AsciiLower(char32_t c) {
  return (c >= U'A' && c <= U'Z') ? c - U'A' + U'a' : c;
}

// 'a'-'z' as 'A'-'Z'; every other value as it is.
constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// `s` with its first letter in lower case when the second is not a capital
// too: "Couldn't connect" becomes "couldn't connect", "CONNECT tunnel" and
// "TLS" stay. System messages are written so inside a sentence of ours.
inline std::string LowerFirstWord(std::string_view s) {
  std::string out(s);
  if (s.size() > 1 && AsciiLower(s[1]) == s[1]) out[0] = AsciiLower(s[0]);
  return out;
}

inline std::string AsciiToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Whether `a` and `b` are equal when ASCII letters are folded to lower case.
constexpr bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Space, tab, CR, LF, vertical tab and form feed.
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' ||
         c == '\f';
}

// `s` without ASCII white space at either end.
constexpr std::string_view AsciiTrimSpace(std::string_view s) {
  while (!s.empty() && IsAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsAsciiHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a hex digit (IsAsciiHexDigit).
constexpr int AsciiHexValue(char c) {
  return IsAsciiDigit(c) ? c - '0' : AsciiLower(c) - 'a' + 10;
}

// The lower-case hex digit of the low four bits of `v`.
constexpr char AsciiHexDigit(unsigned v) { return "0123456789abcdef"[v & 0xF]; }

// `v` as exactly `digits` lower-case hex digits appended to `out`.
inline void AppendAsciiHex(std::string* out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out->push_back(AsciiHexDigit(v >> shift));
  }
}

}  // namespace fraymark

#endif  // FRAYMARK_BASE_ASCII_H_
