// Date and date-time values of iCalendar files, and the time zones they name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/types.h"

namespace reminders::vdir {

// A DATE or DATE-TIME value as a file holds it, in a few bytes (the query path keeps one or two
// per reminder).
struct StoredDate {
  enum class Form : uint8_t { kDate, kFloating, kUtc, kZoned };
  int32_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  Form form = Form::kDate;
  uint16_t zone = 0;  // kZoned: the zone's index, see zoneName

  bool operator==(const StoredDate&) const = default;
};

// Parses a date value with the parameters of its line. VALUE=DATE, or a bare YYYYMMDD, is a date
// (refused when `allowDate` is false); anything else must be a date-time YYYYMMDDTHHMMSS, in UTC
// with a final Z, in the zone its TZID names, or floating. Gives nothing when the value is
// malformed, names a day or time that does not exist, VALUE names another type, or the TZID
// names no zone this system knows (see ianaZoneName).
std::optional<StoredDate> parseDateValue(std::string_view value, std::string_view params,
                                         bool allowDate);

// The IANA name behind a TZID: libical's "/freeassociation.sourceforge.net/" prefixes are
// dropped; a system zone identifier of ICU is kept as written; a Windows zone name is mapped to
// its IANA zone. Nothing for any other name.
std::optional<std::string> ianaZoneName(std::string_view tzid);

// The name of the zone with that index (from parseDateValue). Thread-safe.
const std::string& zoneName(uint16_t index);

// Date components for a stored date: a date has year, month and day only; a date-time has the
// time of day too, with zone "UTC" for the UTC form, its zone for a TZID, none when floating.
DateComponents toComponents(const StoredDate& date);

// The instant a stored date names: a UTC value directly, a zoned one in its zone, a floating one
// and a date (its first instant) in the process's default time zone.
std::optional<Instant> toInstant(const StoredDate& date);

// An instant as a UTC date-time value, "YYYYMMDDTHHMMSSZ" (fractions of a second dropped).
std::string formatUtc(Instant instant);

// How date components are written as a DUE or DTSTART line.
struct WrittenDate {
  std::string params;               // ";VALUE=DATE", ";TZID=zone" or empty
  std::string value;                // the date or date-time
  std::optional<std::string> tzid;  // the zone a TZID names, which the file must define
};

// Components without an hour become a date; with an hour, a date-time (minute and second 0 when
// undefined) in UTC for zone "UTC", with a TZID for another zone, floating without a zone.
// Gives nothing when year, month or day is undefined, a field is out of range, the day does not
// exist, or the zone is unknown.
std::optional<WrittenDate> writtenDate(const DateComponents& components);

}  // namespace reminders::vdir
