/*
 * Does calendar arithmetic on wall-clock times by splitting them into a day number and a second of
 * the day, and converts them to and from libical's times. No zone enters the arithmetic, so each
 * day has 86400 seconds; Frame and Series in the header bring in the zones.
 */
#include "ical/series_frame.h"

#include "time/civil.h"

namespace reminders::ical {

int64_t dayNumber(const WallClock& c) { return daysFromCivil(c.year, c.month, c.day); }
int64_t secondOfDay(const WallClock& c) { return c.hour * 3600 + c.minute * 60 + c.second; }

// `seconds` must lie within 0 to 86399, since nothing here carries into the day.
WallClock clockAt(int64_t days, int64_t seconds) {
  const CivilDay day = civilFromDays(days);
  return {day.year, day.month, day.day, seconds / 3600, seconds / 60 % 60, seconds % 60};
}

WallClock plusSeconds(const WallClock& c, int64_t seconds) {
  // Flooring carries backwards as well: midnight plus -1 gives day -1 and rest 86399, which is
  // 23:59:59 the day before.
  const auto [days, rest] = floorDivide(secondOfDay(c) + seconds, kDay);
  return clockAt(dayNumber(c) + days, rest);
}

int64_t secondsBetween(const WallClock& from, const WallClock& to) {
  return (dayNumber(to) - dayNumber(from)) * kDay + (secondOfDay(to) - secondOfDay(from));
}

WallClock clockOf(const StoredDate& d) {
  if (d.form == StoredDate::Form::kDate) return {d.year, d.month, d.day, 0, 0, 0};
  return wallClock(d);
}

icaltimetype toIcal(const WallClock& c, bool isDate) {
  // Starting from the null time leaves the zone unset, so libical treats the result as floating.
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(c.year);
  t.month = static_cast<int>(c.month);
  t.day = static_cast<int>(c.day);
  t.is_date = isDate ? 1 : 0;
  if (!isDate) {
    t.hour = static_cast<int>(c.hour);
    t.minute = static_cast<int>(c.minute);
    t.second = static_cast<int>(c.second);
  }
  return t;
}

WallClock fromIcal(const icaltimetype& t) {
  if (t.is_date) return {t.year, t.month, t.day, 0, 0, 0};
  return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

StoredDate untilDate(const icaltimetype& t) {
  StoredDate until;
  until.year = t.year;
  until.month = static_cast<uint8_t>(t.month);
  until.day = static_cast<uint8_t>(t.day);
  if (t.is_date) {
    until.form = StoredDate::Form::kDate;
  } else {
    until.hour = static_cast<uint8_t>(t.hour);
    until.minute = static_cast<uint8_t>(t.minute);
    until.second = static_cast<uint8_t>(t.second);
    // The form decides how Series::inFrame reads the limit: UTC is converted to the anchor's zone,
    // floating is taken as already in it.
    until.form = icaltime_is_utc(t) ? StoredDate::Form::kUtc : StoredDate::Form::kFloating;
  }
  return until;
}

}  // namespace reminders::ical
