// Go-compatible quoting of text for messages: GoQuote is what the "%q" verb
// of the program's messages prints (double quotes with backslash escapes).
// Also the UTF-8 decoding rules that quoting and pattern matching share.
// Pure functions without state; any thread may call them.
#ifndef FRAYMARK_TEXT_QUOTE_H_
#define FRAYMARK_TEXT_QUOTE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace fraymark {

// U+FFFD, the rune that stands for a byte that starts no valid sequence.
inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;
  size_t width;  // bytes consumed: 0 for empty input, else 1 to 4
};

// Decodes the first UTF-8 sequence of `s`. Overlong forms, surrogates,
// code points above U+10FFFF and truncated sequences are invalid and give
// {kRuneError, 1}, so that the caller steps over one byte.
DecodedRune DecodeRune(std::string_view s);

// Appends the UTF-8 form of `r` (a code point of at most U+10FFFF).
void AppendRune(char32_t r, std::string* out);

// Appends `r` as it stands inside GoQuote's quotes: `"` and `\` escaped,
// \a \b \f \n \r \t \v for those controls, other controls and DEL as
// \xNN, other runes that are not printable as \uNNNN or \UNNNNNNNN, the
// rest as UTF-8.
void AppendEscapedRune(char32_t r, std::string* out);

// True for letters, marks, numbers, punctuation, symbols and the ASCII
// space (Unicode 15.0); false for other spaces, controls, format and
// private-use characters, surrogates and unassigned code points.
bool IsPrintRune(char32_t r);

// `s` in double quotes: `\"` and `\\` escaped; \a \b \f \n \r \t \v for
// those controls; other control bytes and DEL as \xNN; other non-printable
// runes as \uNNNN or \UNNNNNNNN; each byte that is not valid UTF-8 as \xNN;
// printable non-ASCII text kept as it is.
std::string GoQuote(std::string_view s);

// `s` as one line of a log or of standard error: each control character
// but the tab written as a visible escape (\n, \r, \xNN for the other ASCII
// controls and DEL, \u0080 to \u009f for the C1 controls), everything else,
// backslashes and bytes that are not valid UTF-8 included, kept as it is.
// Applying it twice gives what applying it once gives.
std::string EscapeControls(std::string_view s);

}  // namespace fraymark

#endif  // FRAYMARK_TEXT_QUOTE_H_
