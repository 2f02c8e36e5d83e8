// Date and date-time values of iCalendar files: reading them, their instants, writing them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ical/zones.h"
#include "time/date_components.h"
#include "time/instant.h"

namespace reminders::ical {

// A DATE or DATE-TIME value as a file holds it, in a few bytes (the query path keeps one or two
// per reminder).
struct StoredDate {
  // kOwnZone: a date-time with a TZID that names no zone this system knows; only the file's own
  // VTIMEZONE can say what it means, so it names no instant here.
  enum class Form : uint8_t { kDate, kFloating, kUtc, kZoned, kOwnZone };
  int32_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  Form form = Form::kDate;
  // kZoned: the index of the zone's IANA name; kOwnZone: that of the TZID as written. See
  // zoneName in zones.h.
  uint16_t zone = 0;

  bool operator==(const StoredDate&) const = default;
};

// Which values parseDateValue takes: dates and date-times, or date-times only.
enum class DateForms { kDateOrDateTime, kDateTimeOnly };

// Parses a date value with the parameters of its line. VALUE=DATE, or a bare YYYYMMDD, is a date
// (refused for DateForms::kDateTimeOnly); anything else must be a date-time YYYYMMDDTHHMMSS, in UTC
// with a final Z, in the zone its TZID names, or floating. A TZID with a control character is
// refused. A TZID that names no zone this system
// knows (see ianaZoneName in zones.h) gives the form kOwnZone, which the caller accepts only when
// the file defines that TZID. Gives nothing when the value is malformed, names a day or time that
// does not exist, VALUE names another type, or the process has met too many distinct zone names.
std::optional<StoredDate> parseDateValue(std::string_view value, std::string_view params,
                                         DateForms forms);

// The wall clock time a stored date holds, as written (a date is its midnight).
WallClock wallClock(const StoredDate& date);

// Date components for a stored date: a date has year, month and day only; a date-time has the
// time of day too, with its zone for a TZID (the TZID as written for kOwnZone), none when
// floating. The UTC form names an instant: its components are those of the process's zone at
// that instant, with that zone (processZone).
DateComponents toComponents(const StoredDate& date);

// The instant a stored date names: a UTC value directly, a zoned one in its zone, a floating one
// and a date (its first instant) in the process's default time zone; nothing for kOwnZone.
std::optional<Instant> toInstant(const StoredDate& date);

// The instant of a kOwnZone date by its file's own definition of the zone: `vtimezone` is the
// text of that VTIMEZONE, from its BEGIN line to its END line (see instantInVtimezone).
// Thread-safe.
std::optional<Instant> instantInOwnZone(const StoredDate& date, std::string_view vtimezone);

// Whether a RECURRENCE-ID names the occurrence at `anchor`: the same date, or date-times that
// are the same wall-clock time of the same zone or name the same instant. A date never names a
// date-time's occurrence, nor the other way round (RFC 5545 has them of one type); a date-time
// in a zone of the file's own only matches one in the same zone.
bool namesOccurrence(const StoredDate& recurrenceId, const StoredDate& anchor);

// The current time, to the microsecond: what a save writes as DTSTAMP and LAST-MODIFIED, and
// as COMPLETED when closing.
Instant now();

// An instant as a UTC date-time value, "YYYYMMDDTHHMMSSZ" (fractions of a second dropped).
std::string formatUtc(Instant instant);

// How date components are written as a DUE or DTSTART line.
struct WrittenDate {
  std::string params;               // ";VALUE=DATE", ";TZID=zone" or empty
  std::string value;                // the date or date-time
  std::optional<std::string> tzid;  // the zone a TZID names, which the file must be given
};

// Components without an hour become a date; with an hour, a date-time (minute and second 0 when
// undefined) in UTC for zone "UTC", with a TZID for another zone, floating without a zone.
// `fileZones` are the TZIDs the file's VTIMEZONEs define (escapes resolved): a zone among them
// is written as it is, and needs no VTIMEZONE; an IANA zone that one of them stands for (such
// as a libical-prefixed name) is written with that TZID; any other IANA zone is written by its
// name and `tzid` says the file lacks it. The TZID parameter is quoted when it holds ':', ';' or
// ','. Gives nothing when year, month or day is undefined, a field is out of range, the day does
// not exist, or the zone is neither an IANA zone nor one the file defines. With `utcForm` false,
// zone "UTC" is written like any other zone, by its TZID.
std::optional<WrittenDate> writtenDate(const DateComponents& components,
                                       const std::set<std::string>& fileZones, bool utcForm = true);

// Whether date components that replace a DUE or DTSTART line are written as the instant they
// name, in UTC form: a date-time in the process's zone when the line was in UTC form (a UTC
// date-time is read into that zone, so it is written back as it was read), or when the
// process's zone has no name in the tz database (a POSIX rule in TZ, which no TZID names).
bool writtenAsInstant(const DateComponents& components, bool wasUtcForm);

}  // namespace reminders::ical
