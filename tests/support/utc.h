// Instants named by their UTC fields, for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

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

// A second as the helper writes "completedAt" ("2024-03-05T12:00:00.000Z").
inline std::string isoMillis(std::int64_t seconds) {
  const std::time_t s = seconds;
  std::tm tm;
  ::gmtime_r(&s, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

// An instant as the helper writes "completedAt", to the second.
inline std::string isoMillis(Instant t) {
  return isoMillis(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace reminders::testing
