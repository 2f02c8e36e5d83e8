/*
 * Converts iCalendar date values to a compact stored form, and from there to date components or
 * instants, and writes components and instants back as iCalendar text. Parsing resolves a TZID to
 * a system zone where it can; otherwise it keeps the name as written, and the date then needs the
 * file's own VTIMEZONE to become an instant. A stored date holds its zone as an index into one
 * table shared by the whole process, which only grows, so an index stays valid once given. ICU
 * does the arithmetic for system zones and libical for zones a file defines.
 */
#include "store/vdir/ical_time.h"

#include <libical/ical.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "store/vdir/content_lines.h"
#include "time/civil.h"

namespace reminders::vdir {
namespace {

constexpr std::string_view kLibicalPrefix = "/freeassociation.sourceforge.net/";
constexpr std::string_view kLibicalTzfilePrefix = "/freeassociation.sourceforge.net/Tzfile/";

// Reads exactly `count` ASCII digits, with no sign or space allowed; `out` is untouched on
// failure. For "20240229", position 4 and count 2 give 2.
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

// The table of zone names that stored dates refer to by index.
struct ZoneTable {
  std::mutex mutex;
  // A deque, because push_back leaves references to its elements valid: zoneName() hands out
  // references that are used after the lock is released.
  std::deque<std::string> names;
  std::unordered_map<std::string, uint16_t> indexes;
};

ZoneTable& zoneTable() {
  static ZoneTable* table = new ZoneTable;  // never destroyed: worker threads may outlive main
  return *table;
}

// TZIDs kept as written may fill only part of the table, so that a store full of made-up names
// leaves room for every IANA zone.
constexpr size_t kMaxOwnZones = 32768;

// Returns the index of `name`, adding it if new. Both limits count every entry of the table,
// whichever kind it is, so a name written in a file is refused once 32768 names are in, while a
// system zone still fits up to index 65534. A name already present is found even when the table is
// full.
std::optional<uint16_t> internZone(const std::string& name, bool known) {
  ZoneTable& t = zoneTable();
  std::lock_guard lock(t.mutex);
  const auto found = t.indexes.find(name);
  if (found != t.indexes.end()) return found->second;
  const size_t limit = known ? std::numeric_limits<uint16_t>::max() : kMaxOwnZones;
  if (t.names.size() >= limit) return std::nullopt;
  const auto index = static_cast<uint16_t>(t.names.size());
  t.names.push_back(name);
  t.indexes.emplace(name, index);
  return index;
}

struct ZoneRef {
  uint16_t index;
  bool known;  // an IANA zone; else the index is that of the TZID as written
};

// The zone of a TZID, remembered per thread since files repeat the same few zones. An IANA name
// and a TZID kept as written never share an entry of the table: a name kept as written is one
// that no system zone has.
std::optional<ZoneRef> zoneForTzid(std::string_view tzid) {
  // A refusal is cached as well. The table never shrinks, so a name that found no room would find
  // none later either.
  thread_local std::unordered_map<std::string, std::optional<ZoneRef>> cache;
  const std::string key(tzid);
  const auto found = cache.find(key);
  if (found != cache.end()) return found->second;
  std::optional<ZoneRef> ref;
  const auto name = ianaZoneName(tzid);
  if (const auto index = internZone(name ? *name : key, name.has_value())) {
    ref = ZoneRef{*index, name.has_value()};
  }
  cache.emplace(key, ref);
  return ref;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The system zone identifiers of ICU by their lower-case spelling, made on first use.
const std::unordered_map<std::string, std::string>& zonesByLowerCaseId() {
  static const auto* table = [] {
    auto* out = new std::unordered_map<std::string, std::string>;  // kept for worker threads
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
    // If ICU cannot list its zones, the table stays empty and lookups by letter case simply find
    // nothing.
    if (U_FAILURE(status) || !ids) return out;
    while (const icu::UnicodeString* id = ids->snext(status)) {
      if (U_FAILURE(status)) break;
      std::string utf8;
      id->toUTF8String(utf8);
      out->emplace(asciiLower(utf8), utf8);
    }
    return out;
  }();
  return *table;
}

// Success alone is not enough: ICU also accepts custom offsets such as "GMT+5", which are not
// system zones, so the flag is checked too.
bool isSystemZone(const std::string& id) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString canonical;
  UBool isSystem = false;
  icu::TimeZone::getCanonicalID(icu::UnicodeString::fromUTF8(id), canonical, isSystem, status);
  return U_SUCCESS(status) && isSystem;
}

// Plain arithmetic with no range check, so the caller passes fields already validated. A second of
// 60 runs into the next minute: 23:59:60 gives the same instant as 00:00:00 of the next day.
std::optional<Instant> fromUtcFields(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi,
                                     int64_t s) {
  const int64_t seconds = ((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60 + s;
  return Instant(std::chrono::seconds(seconds));
}

// Wall-clock fields in a zone (the default zone when `zone` is null) to an instant, with the
// Gregorian calendar used for every date, as iCalendar does.
std::optional<Instant> fromZonedFields(const std::string* zone, int64_t y, int64_t mo, int64_t d,
                                       int64_t h, int64_t mi, int64_t s) {
  // ICU answers an unknown id with a GMT-like zone, not null, so `zone` must be a name that
  // ianaZoneName() has accepted.
  std::unique_ptr<icu::TimeZone> tz(
      zone ? icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*zone))
           : icu::TimeZone::createDefault());
  if (!tz) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // The calendar takes ownership of the zone, hence release().
  icu::GregorianCalendar calendar(tz.release(), status);
  if (U_FAILURE(status)) return std::nullopt;
  // By default ICU switches to the Julian calendar before October 1582; moving the change to the
  // earliest possible time prevents that.
  calendar.setGregorianChange(-std::numeric_limits<double>::max(), status);
  // A new calendar holds the current time. Without clear() its milliseconds would remain, since
  // the set() below does not touch them.
  calendar.clear();
  // ICU counts months from 0, so January is passed as 0.
  calendar.set(static_cast<int32_t>(y), static_cast<int32_t>(mo - 1), static_cast<int32_t>(d),
               static_cast<int32_t>(h), static_cast<int32_t>(mi), static_cast<int32_t>(s));
  const UDate millis = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Instant(std::chrono::microseconds(static_cast<int64_t>(millis) * 1000));
}

}  // namespace

// Tries the name from the strictest match to the loosest: an exact system id, then a Windows zone
// name ("W. Europe Standard Time" gives "Europe/Berlin"), then a system id in other letter case.
// The longer prefix has to be tested first, because the shorter one also matches the start of it
// and would leave "Tzfile/" in the name.
std::optional<std::string> ianaZoneName(std::string_view tzid) {
  if (tzid.starts_with(kLibicalTzfilePrefix)) {
    tzid.remove_prefix(kLibicalTzfilePrefix.size());
  } else if (tzid.starts_with(kLibicalPrefix)) {
    tzid.remove_prefix(kLibicalPrefix.size());
  }
  if (tzid.empty()) return std::nullopt;
  std::string id(tzid);
  if (isSystemZone(id)) return id;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString mapped;
  // An unknown Windows name is not an error to ICU; it leaves `mapped` empty, so both are checked.
  // The null region asks for the default zone of that name.
  icu::TimeZone::getIDForWindowsID(icu::UnicodeString::fromUTF8(id), nullptr, mapped, status);
  if (U_SUCCESS(status) && !mapped.isEmpty()) {
    std::string out;
    mapped.toUTF8String(out);
    return out;
  }
  // Some programs write a zone's name in other letter case ("europe/berlin").
  const auto& byLowerCase = zonesByLowerCaseId();
  const auto found = byLowerCase.find(asciiLower(id));
  if (found != byLowerCase.end()) return found->second;
  return std::nullopt;
}

// The reference stays valid after the lock is gone, as entries are neither moved nor removed. An
// index that was never handed out makes at() throw.
const std::string& zoneName(uint16_t index) {
  ZoneTable& t = zoneTable();
  std::lock_guard lock(t.mutex);
  return t.names.at(index);
}

// Accepts three lengths: 8 for a date, 15 for a date and time, 16 with a closing Z. The date part
// is checked against the real month, so "20240229" passes and "20230229" does not.
std::optional<StoredDate> parseDateValue(std::string_view value, std::string_view params,
                                         bool allowDate) {
  const auto type = paramValue(params, "VALUE");
  StoredDate date;
  int y, mo, d;
  if (!digits(value, 0, 4, y) || !digits(value, 4, 2, mo) || !digits(value, 6, 2, d)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return std::nullopt;
  date.year = y;
  date.month = static_cast<uint8_t>(mo);
  date.day = static_cast<uint8_t>(d);
  // VALUE decides when it is present; without it, a value of 8 characters is taken as a date.
  const bool isDate = type ? nameIs(*type, "DATE") : value.size() == 8;
  if (isDate) {
    if (!allowDate || value.size() != 8) return std::nullopt;
    date.form = StoredDate::Form::kDate;
    return date;
  }
  if (type && !nameIs(*type, "DATE-TIME")) return std::nullopt;
  int h, mi, s;
  if (value.size() < 15 || value[8] != 'T' || !digits(value, 9, 2, h) ||
      !digits(value, 11, 2, mi) || !digits(value, 13, 2, s)) {
    return std::nullopt;
  }
  // A second of 60 is let in for leap seconds.
  if (h > 23 || mi > 59 || s > 60) return std::nullopt;
  date.hour = static_cast<uint8_t>(h);
  date.minute = static_cast<uint8_t>(mi);
  date.second = static_cast<uint8_t>(s);
  // The Z is looked at before TZID, so a UTC value ignores a TZID parameter.
  if (value.size() == 16 && value[15] == 'Z') {
    date.form = StoredDate::Form::kUtc;
    return date;
  }
  if (value.size() != 15) return std::nullopt;
  const auto tzid = paramValue(params, "TZID");
  if (!tzid) {
    date.form = StoredDate::Form::kFloating;
    return date;
  }
  // This fails only when the zone table has no room; an unknown TZID still yields a kOwnZone date.
  const auto zone = zoneForTzid(*tzid);
  if (!zone) return std::nullopt;
  date.form = zone->known ? StoredDate::Form::kZoned : StoredDate::Form::kOwnZone;
  date.zone = zone->index;
  return date;
}

// Leaves the time fields unset for a date without time, which is how writtenDate() recognises one,
// and leaves the zone unset for a floating time.
DateComponents toComponents(const StoredDate& date) {
  DateComponents c;
  c.year = date.year;
  c.month = date.month;
  c.day = date.day;
  if (date.form == StoredDate::Form::kDate) return c;
  c.hour = date.hour;
  c.minute = date.minute;
  c.second = date.second;
  if (date.form == StoredDate::Form::kUtc) c.timeZone = "UTC";
  if (date.form == StoredDate::Form::kZoned || date.form == StoredDate::Form::kOwnZone) {
    c.timeZone = zoneName(date.zone);
  }
  return c;
}

// Floating times and dates are read in the default zone at the time of the call, a date as its
// midnight, so their instant changes with that zone. A kOwnZone date gives nothing here;
// instantInOwnZone() handles it with the zone's definition.
std::optional<Instant> toInstant(const StoredDate& date) {
  switch (date.form) {
    case StoredDate::Form::kUtc:
      return fromUtcFields(date.year, date.month, date.day, date.hour, date.minute, date.second);
    case StoredDate::Form::kZoned:
      return fromZonedFields(&zoneName(date.zone), date.year, date.month, date.day, date.hour,
                             date.minute, date.second);
    case StoredDate::Form::kFloating:
      return fromZonedFields(nullptr, date.year, date.month, date.day, date.hour, date.minute,
                             date.second);
    case StoredDate::Form::kDate:
      return fromZonedFields(nullptr, date.year, date.month, date.day, 0, 0, 0);
    case StoredDate::Form::kOwnZone:
      return std::nullopt;
  }
  return std::nullopt;
}

std::mutex& libicalZoneMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: worker threads may outlive main
  return *mutex;
}

// Works out the instant from the text of the zone's VTIMEZONE. It takes libicalZoneMutex() itself,
// and that mutex is not recursive, so the caller must not hold it.
std::optional<Instant> instantInOwnZone(const StoredDate& date, std::string_view vtimezone) {
  if (date.form != StoredDate::Form::kOwnZone) return std::nullopt;
  // The C parser needs a terminating null, which a string_view does not promise.
  const std::string text(vtimezone);
  std::lock_guard lock(libicalZoneMutex());
  icalcomponent* component = icalparser_parse_string(text.c_str());
  if (component == nullptr) return std::nullopt;
  // The text must parse to a VTIMEZONE with at least one STANDARD or DAYLIGHT part, as those carry
  // the offsets.
  const bool usable =
      icalcomponent_isa(component) == ICAL_VTIMEZONE_COMPONENT &&
      (icalcomponent_get_first_component(component, ICAL_XSTANDARD_COMPONENT) != nullptr ||
       icalcomponent_get_first_component(component, ICAL_XDAYLIGHT_COMPONENT) != nullptr);
  icaltimezone* zone = usable ? icaltimezone_new() : nullptr;
  // The zone owns the component once it has taken it.
  if (zone == nullptr || icaltimezone_set_component(zone, component) == 0) {
    // The zone did not take the component here, so each is freed separately. After success,
    // freeing the zone frees both.
    if (zone != nullptr) icaltimezone_free(zone, 1);
    icalcomponent_free(component);
    return std::nullopt;
  }
  icaltimetype t = icaltime_null_time();
  t.year = date.year;
  t.month = date.month;
  t.day = date.day;
  t.hour = date.hour;
  t.minute = date.minute;
  t.second = date.second;
  t.is_date = 0;
  t.zone = zone;
  // The conversion reads the zone, so it has to come before the zone is freed.
  const time_t seconds = icaltime_as_timet_with_zone(t, zone);
  icaltimezone_free(zone, 1);
  return Instant(std::chrono::seconds(seconds));
}

std::string formatUtc(Instant instant) {
  // Rounds down, not towards zero, so times before 1970 come out right: -1 microsecond becomes
  // second -1, then day -1 with 86399 seconds left, written as 19691231T235959Z.
  const int64_t seconds = floorDivide(instant.time_since_epoch().count(), 1000000).quotient;
  const auto [days, rest] = floorDivide(seconds, 86400);
  const CivilDay day = civilFromDays(days);
  char buf[96];  // room for any int64 fields, so the compiler can see nothing is cut
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lldT%02lld%02lld%02lldZ",
                static_cast<long long>(day.year), static_cast<long long>(day.month),
                static_cast<long long>(day.day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buf;
}

// Gives nothing when the components cannot be expressed: an incomplete or impossible date, a time
// out of range, or a zone that is neither in `fileZones` nor a system zone. Without an hour the
// result is a plain date, and minute, second and zone are ignored.
std::optional<WrittenDate> writtenDate(const DateComponents& c,
                                       const std::set<std::string>& fileZones) {
  if (!isDefined(c.year) || !isDefined(c.month) || !isDefined(c.day)) return std::nullopt;
  if (c.year < 0 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > daysInMonth(c.year, c.month)) {
    return std::nullopt;
  }
  char buf[32];
  WrittenDate out;
  if (!isDefined(c.hour)) {
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", static_cast<int>(c.year),
                  static_cast<int>(c.month), static_cast<int>(c.day));
    out.params = ";VALUE=DATE";
    out.value = buf;
    return out;
  }
  // A missing minute or second counts as 0, so an hour of 9 alone is written as T090000.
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
  if (*c.timeZone == "UTC") {
    out.value += 'Z';
    return out;
  }
  const std::string& zone = *c.timeZone;
  std::optional<std::string> tzid;
  // The exact name comes first, which also covers zones known only to the file. Next comes a zone
  // the file defines under another name: "Europe/Berlin" reuses a defined "W. Europe Standard
  // Time". Only if neither exists is the system name written, and out.tzid then tells the caller
  // that the file has no definition for it.
  if (fileZones.contains(zone)) {
    tzid = zone;
  } else if (isSystemZone(zone)) {
    for (const std::string& defined : fileZones) {
      if (ianaZoneName(defined) == zone) {
        tzid = defined;
        break;
      }
    }
    if (!tzid) {
      tzid = zone;
      out.tzid = zone;
    }
  } else {
    return std::nullopt;
  }
  // A parameter value cannot hold a quote or a control character, quoted or not.
  bool quote = false;
  // A colon, semicolon or comma would end an unquoted value early, so a name like "A, B" is
  // written as ;TZID="A, B".
  for (const char ch : *tzid) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '"' || (u < 0x20 && ch != '\t') || u == 0x7F) return std::nullopt;
    quote = quote || ch == ':' || ch == ';' || ch == ',';
  }
  out.params = quote ? ";TZID=\"" + *tzid + "\"" : ";TZID=" + *tzid;
  return out;
}

}  // namespace reminders::vdir
