// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_range.h"

#include <cstdio>
#include <ctime>

namespace nv::history {

bool ParseLocalTime(const std::string& text, int64_t* t, std::string* why) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  const char* p = text.c_str();
  // The date, then optionally THH:MM[:SS] (a space instead of the T too).
  if (std::sscanf(p, "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10) {
    *why = "\"" + text + "\" is not a date and time as 2027-01-02T15:00";
    return false;
  }
  p += used;
  if (*p == 'T' || *p == ' ') {
    int n = 0;
    if (std::sscanf(p + 1, "%2d:%2d%n", &h, &mi, &n) != 2 || n != 5) {
      *why = "\"" + text + "\": the time after the date must be HH:MM or HH:MM:SS";
      return false;
    }
    p += 1 + n;
    if (*p == ':') {
      if (std::sscanf(p + 1, "%2d%n", &s, &n) != 1 || n != 2) {
        *why = "\"" + text + "\": seconds must be two digits";
        return false;
      }
      p += 1 + n;
    }
  }
  if (*p != '\0') {
    *why = "\"" + text + "\" has more than a local date and time (no zone: times are local)";
    return false;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || y < 1970) {
    *why = "\"" + text + "\" is not a valid date and time";
    return false;
  }
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  const time_t r = mktime(&tm);
  // mktime moves a day past the month's end, or a skipped hour, elsewhere.
  if (r == static_cast<time_t>(-1) || tm.tm_year != y - 1900 || tm.tm_mon != mo - 1 || tm.tm_mday != d ||
      tm.tm_hour != h || tm.tm_min != mi) {
    *why = "\"" + text + "\" does not exist in the local time zone";
    return false;
  }
  *t = static_cast<int64_t>(r);
  return true;
}

bool ParseHistoryRange(const std::string& text, int64_t* from, int64_t* to, std::string* why) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
    *why = "the range must be FROM,TO (e.g. 2027-01-02T15:00,2027-01-02T16:00)";
    return false;
  }
  if (!ParseLocalTime(text.substr(0, comma), from, why) || !ParseLocalTime(text.substr(comma + 1), to, why))
    return false;
  if (*to <= *from) {
    *why = "the range ends before it begins: TO must be later than FROM";
    return false;
  }
  return true;
}

std::string RangeTitle(int64_t from, int64_t to) {
  auto fmt = [](int64_t t, const char* f) {
    const time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtime_r(&tt, &tm);
    char buf[64];
    strftime(buf, sizeof buf, f, &tm);
    return std::string(buf);
  };
  const bool same_day = fmt(from, "%Y-%m-%d") == fmt(to, "%Y-%m-%d");
  return fmt(from, "%Y-%m-%d %H:%M") + " to " + fmt(to, same_day ? "%H:%M" : "%Y-%m-%d %H:%M");
}

}  // namespace nv::history
