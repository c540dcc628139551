/*
 * Builds timestamp text piece by piece and converts between dates and day counts in integer
 * arithmetic, counting years from 1 March so that the leap day comes last and month offsets need
 * no leap case.
 */
#include "text/timefmt.h"

#include <cstdio>

namespace fraymark {

std::string FormatCivilTime(const CivilTime& t, ZeroOffset zero) {
  char buf[64];
  // The remainders bound each field's width, so even the longest 64-bit year fits and n is the
  // text's true length.
  int n =
      std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d",
                    static_cast<long long>(t.year), t.month % 100, t.day % 100,
                    t.hour % 100, t.minute % 100, t.second % 100);
  std::string out(buf, static_cast<size_t>(n));
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (t.offset_minutes == 0 && zero == ZeroOffset::kZ) {
    out.push_back('Z');
  } else {
    // -30 / 60 is 0, which has no sign, so the sign is printed apart.
    const int off = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d",
                  t.offset_minutes < 0 ? '-' : '+', (off / 60) % 100, off % 60);
    out += buf;
  }
  return out;
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // March counts as month 0, so 1 April gives (153 + 2) / 5 = 31.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The corrections take out leap days: day 1460, the leap day ending year 3, gives 1459 / 365 =
  // 3, not 4.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

int DaysInMonth(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace fraymark
