/*
 * Takes a double's shortest round-trip digits from std::to_chars and lays them out as text.
 * FormatFloatV answers NaN and the infinities itself, then places sign, point, zeros and exponent
 * around what ShortestDigits returns.
 */
#include "text/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace fraymark {

void ShortestDigits(double d, std::string* digits, int* exp10) {
  // std::to_chars in scientific form without a precision gives the shortest
  // round-trip digits: "d[.ddd]e±xx".
  char buf[64];
  // fabs drops the sign, even that of -0.0, so callers must add it back from signbit.
  std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, std::fabs(d),
                                         std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  size_t e = text.find('e');
  digits->clear();
  for (size_t i = 0; i < e; ++i) {
    if (text[i] != '.') digits->push_back(text[i]);
  }
  int exp = 0;
  std::string_view exp_text = text.substr(e + 1);
  // std::from_chars accepts a minus but not a plus; left in, the '+' would keep exp at 0.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  *exp10 = exp;
}

std::string FormatFloatV(double d) {
  // Non-finite values must return before ShortestDigits, since their text has no 'e' to split at.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  std::string digits;
  int exp = 0;
  ShortestDigits(d, &digits, &exp);
  std::string out;
  if (std::signbit(d)) out.push_back('-');
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    int mag = std::abs(exp);
    if (mag < 10) out.push_back('0');
    out += std::to_string(mag);
    return out;
  }
  int point = exp + 1;  // digits before the decimal point
  int n = static_cast<int>(digits.size());
  // 0.00012345 has digits "12345" and exp -4, so point is -3 and three zeros follow "0.".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

}  // namespace fraymark
