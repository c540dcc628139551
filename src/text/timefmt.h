// Times written as RFC 3339 text: the log file's local times and the state
// file's UTC ones share one formatter; and the calendar arithmetic that
// turns days since 1970 into dates and back. Pure functions; any thread.
#ifndef FRAYMARK_TEXT_TIMEFMT_H_
#define FRAYMARK_TEXT_TIMEFMT_H_

#include <cstdint>
#include <string>

namespace fraymark {

// A date and time of day as a clock in some zone shows it, with that
// zone's offset from UTC.
struct CivilTime {
  int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanos = 0;       // 0 to 999999999
  int offset_minutes = 0;  // east of UTC
};

// How an offset of zero is written: "Z" (the state file) or "+00:00" (the
// log file, whose every line shows the local offset in one form).
enum class ZeroOffset { kZ, kNumeric };

// 2025-03-14T18:02:11.1234567+01:00: a year of at least four digits, the
// fraction only when it is not zero and without trailing zeros, the offset
// as "+hh:mm" or "-hh:mm" (or as `zero` says when it is zero).
std::string FormatCivilTime(const CivilTime& t, ZeroOffset zero);

// a / b rounded towards negative infinity (b > 0): the day of a time
// before 1970 is the one it falls in.
int64_t FloorDiv(int64_t a, int64_t b);

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// the date of such a day.
int64_t DaysFromCivil(int64_t year, int month, int day);
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day);

// The days of `month` (1 to 12) in `year`.
int DaysInMonth(int month, int64_t year);

}  // namespace fraymark

#endif  // FRAYMARK_TEXT_TIMEFMT_H_
