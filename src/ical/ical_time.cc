/*
 * Turns iCalendar date text into a compact StoredDate, and from there into instants or
 * DateComponents, and turns components back into line text. The form parseDateValue picks steers
 * what follows: it decides which zone, if any, gives the wall clock fields their instant. Writing
 * starts from components rather than from a StoredDate, so writtenDate checks the ranges again and
 * settles which TZID the file can use. The process's zone stands in for floating times and dates,
 * and UTC values are shown in it.
 */
#include "ical/ical_time.h"

#include <chrono>
#include <cstdio>

#include "ical/content_lines.h"
#include "ical/zones.h"
#include "time/civil.h"

namespace reminders::ical {
namespace {

// Reads exactly count digits and writes out only on success. The length check comes first, so a
// short value is refused without reading past its end. In "20240229", at 4 with count 2, v goes 0,
// then 2.
bool digits(std::string_view s, size_t at, size_t count, int& out) {
  if (at + count > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// Does no range check, so a leap second simply carries over: 23:59:60 gives the same instant as
// 00:00:00 of the next day.
std::optional<Instant> fromUtcFields(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi,
                                     int64_t s) {
  const int64_t seconds = ((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60 + s;
  return Instant(std::chrono::seconds(seconds));
}

}  // namespace

Instant now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

WallClock wallClock(const StoredDate& date) {
  return {date.year, date.month, date.day, date.hour, date.minute, date.second};
}

std::optional<StoredDate> parseDateValue(std::string_view value, std::string_view params,
                                         DateForms forms) {
  const ParamPair typeAndZone = paramValues(params, "VALUE", "TZID");
  const std::optional<std::string_view>& type = typeAndZone.a;
  StoredDate date;
  int y, mo, d;
  if (!digits(value, 0, 4, y) || !digits(value, 4, 2, mo) || !digits(value, 6, 2, d)) {
    return std::nullopt;
  }
  // The month is checked first, so daysInMonth gets only 1 to 12.
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return std::nullopt;
  date.year = y;
  date.month = static_cast<uint8_t>(mo);
  date.day = static_cast<uint8_t>(d);
  // Without VALUE the length alone decides: "20240229" has 8 characters and is a date, while
  // "20240229T090000" has 15 and goes on as a date-time.
  const bool isDate = type ? nameIs(*type, "DATE") : value.size() == 8;
  if (isDate) {
    if (forms == DateForms::kDateTimeOnly || value.size() != 8) return std::nullopt;
    date.form = StoredDate::Form::kDate;
    return date;
  }
  if (type && !nameIs(*type, "DATE-TIME")) return std::nullopt;
  int h, mi, s;
  if (value.size() < 15 || value[8] != 'T' || !digits(value, 9, 2, h) ||
      !digits(value, 11, 2, mi) || !digits(value, 13, 2, s)) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds.
  if (h > 23 || mi > 59 || s > 60) return std::nullopt;
  date.hour = static_cast<uint8_t>(h);
  date.minute = static_cast<uint8_t>(mi);
  date.second = static_cast<uint8_t>(s);
  // A final Z settles the form before the TZID is looked at, so a TZID on such a line has no
  // effect.
  if (value.size() == 16 && value[15] == 'Z') {
    date.form = StoredDate::Form::kUtc;
    return date;
  }
  if (value.size() != 15) return std::nullopt;
  const std::optional<std::string_view>& tzid = typeAndZone.b;
  if (!tzid) {
    date.form = StoredDate::Form::kFloating;
    return date;
  }
  // One verdict for a TZID with a control character, whatever the file defines: it is no zone.
  const auto zone = zoneForDateTzid(*tzid);
  if (!zone) return std::nullopt;
  // The index means different things by form: the IANA name for a known zone, the TZID as written
  // for the file's own.
  date.form = zone->known ? StoredDate::Form::kZoned : StoredDate::Form::kOwnZone;
  date.zone = zone->index;
  return date;
}

DateComponents toComponents(const StoredDate& date) {
  DateComponents c;
  c.year = date.year;
  c.month = date.month;
  c.day = date.day;
  if (date.form == StoredDate::Form::kDate) return c;
  if (date.form == StoredDate::Form::kUtc) {
    // An instant, shown as the process's zone shows it.
    const std::shared_ptr<const Zone> zone = processZone();
    // The dereference relies on toInstant giving a value for every kUtc date. The day can change
    // too: 20240101T230000Z in a zone two hours ahead of UTC becomes 2 January, 01:00.
    const WallClock local = wallClockIn(*zone, *toInstant(date));
    c.year = local.year;
    c.month = local.month;
    c.day = local.day;
    c.hour = local.hour;
    c.minute = local.minute;
    c.second = local.second;
    c.timeZone = zone->id();
    return c;
  }
  c.hour = date.hour;
  c.minute = date.minute;
  c.second = date.second;
  if (date.form == StoredDate::Form::kZoned || date.form == StoredDate::Form::kOwnZone) {
    c.timeZone = zoneName(date.zone);
  }
  return c;
}

std::optional<Instant> toInstant(const StoredDate& date) {
  switch (date.form) {
    case StoredDate::Form::kUtc:
      return fromUtcFields(date.year, date.month, date.day, date.hour, date.minute, date.second);
    case StoredDate::Form::kZoned:
      // A pointer to the name selects that zone; null, as in the next two cases, selects the
      // process's default zone.
      return instantInZone(&zoneName(date.zone), wallClock(date));
    case StoredDate::Form::kFloating:
      return instantInZone(nullptr, wallClock(date));
    case StoredDate::Form::kDate:
      return instantInZone(nullptr, {date.year, date.month, date.day, 0, 0, 0});
    case StoredDate::Form::kOwnZone:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Instant> instantInOwnZone(const StoredDate& date, std::string_view vtimezone) {
  if (date.form != StoredDate::Form::kOwnZone) return std::nullopt;
  return instantInVtimezone(vtimezone, wallClock(date));
}

namespace {
// A zone's offset from UTC is less than 168 hours either way (the most a POSIX TZ rule can
// write), so two of its offsets differ by less than 14 days.
constexpr int64_t kDaysApartNeverSameInstant = 16;
}  // namespace

// Goes from cheap to costly: the kind of value, then equal fields, then distance in days, and only
// then zone rules. The equality test must precede the kOwnZone refusal, since equal fields are the
// only way such a date can match.
bool namesOccurrence(const StoredDate& id, const StoredDate& anchor) {
  using Form = StoredDate::Form;
  const bool idDate = id.form == Form::kDate;
  if (idDate != (anchor.form == Form::kDate)) return false;
  if (id == anchor) return true;
  if (idDate || id.form == Form::kOwnZone || anchor.form == Form::kOwnZone) return false;
  // Two times on the wall clocks of one zone name the same instant only when they are closer
  // than the span of its offsets: times days apart need no zone rules (an exception often moves
  // its occurrence by days or weeks).
  if (id.form == anchor.form && id.zone == anchor.zone) {
    // For 1 March against 20 March in one zone, days is -19, below -16, so the answer is false
    // without any zone lookup. Floating and UTC pairs take this path too, as their zone stays 0.
    const int64_t days = daysFromCivil(id.year, id.month, id.day) -
                         daysFromCivil(anchor.year, anchor.month, anchor.day);
    if (days > kDaysApartNeverSameInstant || days < -kDaysApartNeverSameInstant) return false;
  }
  const auto a = toInstant(id);
  const auto b = toInstant(anchor);
  return a && b && *a == *b;
}

std::string formatUtc(Instant instant) {
  const int64_t seconds = floorDivide(instant.time_since_epoch().count(), 1000000).quotient;
  // rest must lie in 0 to 86399, also before 1970, for the divisions below to give a time of day.
  // 90000 seconds splits into day 1 and rest 3600, written 19700102T010000Z.
  const auto [days, rest] = floorDivide(seconds, 86400);
  const CivilDay day = civilFromDays(days);
  char buf[96];  // room for any int64 fields, so the compiler can see nothing is cut
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lldT%02lld%02lld%02lldZ",
                static_cast<long long>(day.year), static_cast<long long>(day.month),
                static_cast<long long>(day.day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buf;
}

std::optional<WrittenDate> writtenDate(const DateComponents& c,
                                       const std::set<std::string>& fileZones, bool utcForm) {
  if (!isDefined(c.year) || !isDefined(c.month) || !isDefined(c.day)) return std::nullopt;
  // These bounds also keep the year to four digits, which the fixed-width value and the small
  // buffer depend on.
  if (c.year < 0 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > daysInMonth(c.year, c.month)) {
    return std::nullopt;
  }
  char buf[32];
  WrittenDate out;
  // The hour alone decides between date and date-time; without it, minute, second and zone are
  // ignored.
  if (!isDefined(c.hour)) {
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", static_cast<int>(c.year),
                  static_cast<int>(c.month), static_cast<int>(c.day));
    out.params = ";VALUE=DATE";
    out.value = buf;
    return out;
  }
  const int64_t minute = isDefined(c.minute) ? c.minute : 0;
  const int64_t second = isDefined(c.second) ? c.second : 0;
  if (c.hour < 0 || c.hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", static_cast<int>(c.year),
                static_cast<int>(c.month), static_cast<int>(c.day), static_cast<int>(c.hour),
                static_cast<int>(minute), static_cast<int>(second));
  out.value = buf;
  if (!c.timeZone) return out;
  // With utcForm false, "UTC" falls through to the zone lookup below like any other name.
  if (*c.timeZone == "UTC" && utcForm) {
    out.value += 'Z';
    return out;
  }
  const std::string& zone = *c.timeZone;
  std::optional<std::string> tzid;
  // The file's own names come first, so a TZID unknown to the system can still be written back,
  // and a zone the file already defines is not asked for again.
  if (fileZones.contains(zone)) {
    tzid = zone;
  } else if (isSystemZone(zone)) {
    // The set is ordered, so when several TZIDs stand for the same zone the first in sort order is
    // taken each time.
    for (const std::string& defined : fileZones) {
      if (ianaZoneName(defined) == zone) {
        tzid = defined;
        break;
      }
    }
    if (!tzid) {
      tzid = zone;
      // Set only here: it tells the caller that the file has no VTIMEZONE for this zone yet.
      out.tzid = zone;
    }
  } else {
    return std::nullopt;
  }
  // A parameter value cannot hold a quote or a control character, quoted or not.
  bool quote = false;
  for (const char ch : *tzid) {
    // Compared as unsigned, so the bytes of UTF-8 names, 0x80 and up, do not turn negative and
    // count as control characters.
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '"' || (u < 0x20 && ch != '\t') || u == 0x7F) return std::nullopt;
    quote = quote || ch == ':' || ch == ';' || ch == ',';
  }
  // Europe/Berlin gives ;TZID=Europe/Berlin, while a name such as a:b gives ;TZID="a:b".
  out.params = quote ? ";TZID=\"" + *tzid + "\"" : ";TZID=" + *tzid;
  return out;
}

bool writtenAsInstant(const DateComponents& components, bool wasUtcForm) {
  // Dates and floating times have no zone of their own to convert from, so they are never written
  // in UTC form.
  if (!isDefined(components.hour) || !components.timeZone) return false;
  const std::shared_ptr<const Zone> process = processZone();
  return *components.timeZone == process->id() && (wasUtcForm || !isSystemZone(process->id()));
}

}  // namespace reminders::ical
