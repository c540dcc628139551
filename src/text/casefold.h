// Comparing text the way a user reads it: without regard to letter case
// (Unicode simple case folding, Unicode 15.0) and without the white space
// around it. Pure functions; any thread.
#ifndef FRAYMARK_TEXT_CASEFOLD_H_
#define FRAYMARK_TEXT_CASEFOLD_H_

#include <string_view>

namespace fraymark {

// The simple case folding of `r`: its lower-case form for most letters
// ('A' -> 'a', U+212A KELVIN SIGN -> 'k', U+0130 stays as it is since its
// folding takes two characters); `r` itself when it has none.
char32_t SimpleFold(char32_t r);

// Whether UTF-8 texts `a` and `b` are equal after simple case folding of
// every character. A byte that is not valid UTF-8 matches only itself.
bool EqualFold(std::string_view a, std::string_view b);

// `s` without leading and trailing white space (the ASCII spaces, U+0085,
// U+00A0 and the Unicode space separators, line and paragraph separators).
std::string_view TrimSpace(std::string_view s);

}  // namespace fraymark

#endif  // FRAYMARK_TEXT_CASEFOLD_H_
