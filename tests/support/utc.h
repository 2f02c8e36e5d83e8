// Instants named by their UTC fields, for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

#include "time/instant.h"

namespace reminders::testing {

// Seconds since the epoch of a UTC date and time of day.
inline std::int64_t utcSeconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return ::timegm(&tm);
}

// The instant of a UTC date and time of day.
inline Instant utc(int y, int mo, int d, int h, int mi, int s) {
  return Instant(std::chrono::seconds(utcSeconds(y, mo, d, h, mi, s)));
}

}  // namespace reminders::testing
