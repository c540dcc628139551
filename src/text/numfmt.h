// Text forms of floating-point numbers. ShortestDigits gives the shortest
// decimal digits that read back to the same double; the JSON writer and
// FormatFloatV build their notations from them. Pure functions, callable
// from any thread.
#ifndef FRAYMARK_TEXT_NUMFMT_H_
#define FRAYMARK_TEXT_NUMFMT_H_

#include <string>

namespace fraymark {

// For a finite `d`, sets `digits` to the shortest decimal digits (no sign,
// no leading or trailing zeros; "0" for zero) and `exp10` to the decimal
// exponent of the first digit, so that |d| = d1.d2d3... * 10^exp10.
// The sign of `d` is not part of the result. `d` must be finite.
void ShortestDigits(double d, std::string* digits, int* exp10);

// The default text form of a double in log lines: shortest digits, in
// exponent form (1e+06, 1.5e-05) when the decimal exponent is below -4 or
// 6 and above, otherwise plain (123456, 0.0001, 2.5); NaN, +Inf, -Inf.
std::string FormatFloatV(double d);

}  // namespace fraymark

#endif  // FRAYMARK_TEXT_NUMFMT_H_
