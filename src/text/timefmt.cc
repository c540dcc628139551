#include "text/timefmt.h"

#include <cstdio>

namespace fraymark {

std::string FormatCivilTime(const CivilTime& t, ZeroOffset zero) {
  char buf[64];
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
    const int off = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d",
                  t.offset_minutes < 0 ? '-' : '+', (off / 60) % 100, off % 60);
    out += buf;
  }
  return out;
}

}  // namespace fraymark
