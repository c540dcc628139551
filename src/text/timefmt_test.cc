/*
 * Checks formatting against exact strings, and the calendar functions against known dates, edge
 * cases and one another. The day-by-day walk compares DaysFromCivil with a date stepped forward by
 * DaysInMonth, so a wrong leap rule in just one of them shows up as a mismatch.
 */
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
  // An offset of -570 minutes must print as -09:30, one nanosecond keeps all nine digits, and kZ
  // matters only for a zero offset.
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

TEST(CalendarTest, DaysAndDatesRoundTrip) {
  struct Case {
    int64_t days;
    int64_t year;
    int month, day;
  } cases[] = {
      {0, 1970, 1, 1},      {-1, 1969, 12, 31},      {59, 1970, 3, 1},
      {11016, 2000, 2, 29}, {11017, 2000, 3, 1},     {-719162, 1, 1, 1},
      {-719163, 0, 12, 31}, {2932896, 9999, 12, 31}, {20819, 2027, 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days) << c.days;
    int64_t y;
    int m, d;
    CivilFromDays(c.days, &y, &m, &d);
    EXPECT_EQ(y, c.year) << c.days;
    EXPECT_EQ(m, c.month) << c.days;
    EXPECT_EQ(d, c.day) << c.days;
  }
  // Every day of four centuries and their neighbours, one after another.
  int64_t y;
  int m, d;
  // Starts at 1170-01-01, 800 years before 1970, as the calendar repeats after 146097 days, which
  // is 400 years.
  CivilFromDays(-146097 * 2, &y, &m, &d);
  for (int64_t days = -146097 * 2; days < 146097 * 2; ++days) {
    ASSERT_EQ(DaysFromCivil(y, m, d), days);
    if (++d > DaysInMonth(m, y)) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
}

TEST(CalendarTest, LeapYearsAndFloorDivision) {
  EXPECT_EQ(DaysInMonth(2, 2024), 29);
  // 1900 is divisible by 100 but not by 400, so it has no leap day; 2000 has one.
  EXPECT_EQ(DaysInMonth(2, 1900), 28);
  EXPECT_EQ(DaysInMonth(2, 2000), 29);
  EXPECT_EQ(DaysInMonth(2, 2027), 28);
  EXPECT_EQ(DaysInMonth(4, 2027), 30);
  EXPECT_EQ(DaysInMonth(12, 2027), 31);
  EXPECT_EQ(FloorDiv(7, 2), 3);
  EXPECT_EQ(FloorDiv(-7, 2), -4);
  EXPECT_EQ(FloorDiv(-8, 2), -4);
  EXPECT_EQ(FloorDiv(0, 86400), 0);
  // One second before 1970 falls in day -1, where plain division would give day 0.
  EXPECT_EQ(FloorDiv(-1, 86400), -1);
}

}  // namespace
}  // namespace fraymark
