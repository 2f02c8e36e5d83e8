// Instants named by their UTC fields, for tests.
#pragma once

#include <chrono>
#include <ctime>

#include "time/instant.h"

namespace reminders::testing {

// The instant of a UTC date and time of day.
inline Instant utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return Instant(std::chrono::seconds(::timegm(&tm)));
}

}  // namespace reminders::testing
