// The Gregorian calendar the change commands compute with: ICU's Gregorian calendar (Julian
// before ICU's default cutover of 1582-10-15), in the process's zone (processZone).
#pragma once

#include <unicode/uversion.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "time/date_components.h"
#include "time/instant.h"

U_NAMESPACE_BEGIN
class Calendar;
class GregorianCalendar;
U_NAMESPACE_END

namespace reminders {

class GregorianCalendar {
 public:
  // A fresh calendar in the process's zone, which follows TZ as the C library reads it.
  GregorianCalendar();
  ~GregorianCalendar();
  GregorianCalendar(const GregorianCalendar&) = delete;
  GregorianCalendar& operator=(const GregorianCalendar&) = delete;

  // True when the components name a date that exists in this calendar: every defined field
  // (year, month, day, hour, minute, second) reads back unchanged from the instant they name.
  // So month 13, day 0, April 31, February 29 of a common year, year 0 (which is 1 BC), the
  // days dropped at the Julian-Gregorian cutover and a local day that the zone skips entirely
  // are all invalid. The components' calendar field is not consulted; their time zone, when
  // present, is used.
  bool isValidDate(const DateComponents& components) const;

  // The instant the components name, or nothing. Undefined month and day count as 1, undefined
  // hour, minute and second as 0; components without a year name no instant. A time zone in the
  // components is used (zoneForComponents), else the calendar's zone; a name that names no zone
  // names no instant. Out-of-range fields roll over (2024-02-30 is March 1), as the calendar is
  // lenient. A local time that the zone skips moves forward; one that occurs twice is its later
  // occurrence.
  std::optional<Instant> dateFromComponents(const DateComponents& components) const;

  // The number of local calendar days from the day `from` falls on to the day `to` falls on
  // (negative when `to` is on an earlier day); nothing when either is out of the calendar's range.
  std::optional<int64_t> calendarDaysBetween(Instant from, Instant to) const;

  // `date` moved by `days` calendar days at the same local wall time, or nothing when the result
  // is out of range. A wall time that the new day skips moves forward by the length of the gap;
  // one that the new day repeats keeps the zone offset of `date` when it can. Microseconds below
  // the millisecond are kept.
  std::optional<Instant> addingDays(int64_t days, Instant date) const;

 private:
  std::unique_ptr<icu::GregorianCalendar> calendar_;  // null when ICU could not make one
  // The copy addingDays computes with, made at its first call. A calendar serves one thread.
  mutable std::unique_ptr<icu::Calendar> work_;
};

}  // namespace reminders
