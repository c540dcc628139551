#include "text/timefmt.h"

#include <gtest/gtest.h>

namespace fraymark {
namespace {

TEST(FormatCivilTimeTest, OffsetsFractionsAndYears) {
  struct Case {
    CivilTime t;
    ZeroOffset zero;
    const char* want;
  };
  const Case cases[] = {
      {{2025, 3, 14, 18, 2, 11, 0, 0}, ZeroOffset::kZ, "2025-03-14T18:02:11Z"},
      {{2025, 3, 14, 18, 2, 11, 0, 0},
       ZeroOffset::kNumeric,
       "2025-03-14T18:02:11+00:00"},
      {{2025, 3, 14, 18, 2, 11, 123456700, 60},
       ZeroOffset::kZ,
       "2025-03-14T18:02:11.1234567+01:00"},
      {{2025, 12, 31, 23, 59, 59, 500000000, -570},
       ZeroOffset::kNumeric,
       "2025-12-31T23:59:59.5-09:30"},
      {{1, 1, 1, 0, 0, 0, 1, 0},
       ZeroOffset::kZ,
       "0001-01-01T00:00:00.000000001Z"},
      {{12345, 6, 7, 8, 9, 10, 0, 14 * 60},
       ZeroOffset::kZ,
       "12345-06-07T08:09:10+14:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatCivilTime(c.t, c.zero), c.want);
  }
}

}  // namespace
}  // namespace fraymark
