// Day arithmetic of the proleptic Gregorian calendar, for the fixed UTC forms of the texts the
// helper reads and writes (local time goes through the calendar in gregorian.h instead).
#pragma once

#include <cstdint>

namespace reminders {

inline bool isLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Days in month `m` (1 to 12) of year `y`.
inline int64_t daysInMonth(int64_t y, int64_t m) {
  static constexpr int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the given day (negative before).
inline int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct FloorDivision {
  int64_t quotient, remainder;  // remainder in [0, divisor)
};

// `value` divided by a positive `divisor`, rounded toward minus infinity, so instants before
// 1970 fall on the right day.
inline FloorDivision floorDivide(int64_t value, int64_t divisor) {
  int64_t q = value / divisor;
  int64_t r = value % divisor;
  if (r < 0) {
    r += divisor;
    --q;
  }
  return {q, r};
}

struct CivilDay {
  int64_t year, month, day;
};

// The day that lies `z` days after 1970-01-01.
inline CivilDay civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {era * 400 + yoe + (m <= 2), m, d};
}

}  // namespace reminders
