/*
 * Table tests for the digit split and for the log notation built on it, with the extremes of
 * double and both limits of the plain form among the rows.
 */
#include "text/numfmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace fraymark {
namespace {

TEST(NumFmtTest, ShortestDigitsGivesDigitsAndExponentOfFirstDigit) {
  // 2^53 + 1 has no double of its own, so the literal 9007199254740993.0 already holds
  // 9007199254740992 before the call.
  struct Case {
    double d;
    const char* digits;
    int exp10;
  } cases[] = {
      {0.0, "0", 0},
      {1.0, "1", 0},
      {0.1, "1", -1},
      {123.45, "12345", 2},
      {-2.5, "25", 0},
      {1e21, "1", 21},
      {1.0 / 3, "3333333333333333", -1},
      {9007199254740993.0, "9007199254740992", 15},
      {5e-324, "5", -324},
      {std::numeric_limits<double>::max(), "17976931348623157", 308},
  };
  for (const Case& c : cases) {
    // Stale values show that both outputs are overwritten, not appended to or left alone.
    std::string digits = "junk";
    int exp10 = 99;
    ShortestDigits(c.d, &digits, &exp10);
    EXPECT_EQ(digits, c.digits) << c.d;
    EXPECT_EQ(exp10, c.exp10) << c.d;
  }
}

TEST(NumFmtTest, FormatFloatVUsesExponentBelowMinus4AndFrom6) {
  // The limits come in pairs: 999999 (exponent 5) stays plain while 1e6 does not, and 0.0001
  // (exponent -4) stays plain while 1.5e-5 does not.
  struct Case {
    double d;
    const char* want;
  } cases[] = {
      {1e6, "1e+06"},
      {1.5e-5, "1.5e-05"},
      {1234567.5, "1.2345675e+06"},
      {123456, "123456"},
      {999999, "999999"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {3, "3"},
      {0, "0"},
      {-0.0, "-0"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatFloatV(c.d), c.want) << c.want;
  }
}

}  // namespace
}  // namespace fraymark
