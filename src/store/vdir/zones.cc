#include "store/vdir/zones.h"

#include <libical/ical.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unicode/vtzone.h>

#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "store/vdir/ascii.h"

namespace reminders::vdir {
namespace {

constexpr std::string_view kLibicalPrefix = "/freeassociation.sourceforge.net/";
constexpr std::string_view kLibicalTzfilePrefix = "/freeassociation.sourceforge.net/Tzfile/";

// TZIDs kept as written may fill only part of the table, so that a store full of made-up names
// leaves room for every IANA zone.
constexpr size_t kMaxOwnZones = 32768;

// The table of zone names that stored dates refer to by index.
struct ZoneTable {
  std::mutex mutex;
  std::deque<std::string> names;
  std::unordered_map<std::string, uint16_t> indexes;
};

ZoneTable& zoneTable() {
  static ZoneTable* table = new ZoneTable;  // never destroyed: worker threads may outlive main
  return *table;
}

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

// libical's time-zone functions share state of their own between threads: every use of them
// holds this lock.
std::mutex& libicalZoneMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: worker threads may outlive main
  return *mutex;
}

// The system zone identifiers of ICU by their lower-case spelling, made on first use.
const std::unordered_map<std::string, std::string>& zonesByLowerCaseId() {
  static const auto* table = [] {
    auto* out = new std::unordered_map<std::string, std::string>;  // kept for worker threads
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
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

}  // namespace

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

bool isSystemZone(const std::string& id) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString canonical;
  UBool isSystem = false;
  icu::TimeZone::getCanonicalID(icu::UnicodeString::fromUTF8(id), canonical, isSystem, status);
  return U_SUCCESS(status) && isSystem;
}

std::optional<ZoneRef> zoneForTzid(std::string_view tzid) {
  // Files repeat the same few zones, and resolving a name asks ICU several questions.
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

const std::string& zoneName(uint16_t index) {
  ZoneTable& t = zoneTable();
  std::lock_guard lock(t.mutex);
  return t.names.at(index);
}

std::optional<Instant> instantInZone(const std::string* zone, const WallClock& time) {
  std::unique_ptr<icu::TimeZone> tz(
      zone ? icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*zone))
           : icu::TimeZone::createDefault());
  if (!tz) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  icu::GregorianCalendar calendar(tz.release(), status);
  if (U_FAILURE(status)) return std::nullopt;
  calendar.setGregorianChange(-std::numeric_limits<double>::max(), status);
  calendar.clear();
  calendar.set(static_cast<int32_t>(time.year), static_cast<int32_t>(time.month - 1),
               static_cast<int32_t>(time.day), static_cast<int32_t>(time.hour),
               static_cast<int32_t>(time.minute), static_cast<int32_t>(time.second));
  const UDate millis = calendar.getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Instant(std::chrono::microseconds(static_cast<int64_t>(millis) * 1000));
}

std::optional<Instant> instantInVtimezone(std::string_view vtimezone, const WallClock& time) {
  const std::string text(vtimezone);
  std::lock_guard lock(libicalZoneMutex());
  icalcomponent* component = icalparser_parse_string(text.c_str());
  if (component == nullptr) return std::nullopt;
  const bool usable =
      icalcomponent_isa(component) == ICAL_VTIMEZONE_COMPONENT &&
      (icalcomponent_get_first_component(component, ICAL_XSTANDARD_COMPONENT) != nullptr ||
       icalcomponent_get_first_component(component, ICAL_XDAYLIGHT_COMPONENT) != nullptr);
  icaltimezone* zone = usable ? icaltimezone_new() : nullptr;
  // The zone owns the component once it has taken it.
  if (zone == nullptr || icaltimezone_set_component(zone, component) == 0) {
    if (zone != nullptr) icaltimezone_free(zone, 1);
    icalcomponent_free(component);
    return std::nullopt;
  }
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(time.year);
  t.month = static_cast<int>(time.month);
  t.day = static_cast<int>(time.day);
  t.hour = static_cast<int>(time.hour);
  t.minute = static_cast<int>(time.minute);
  t.second = static_cast<int>(time.second);
  t.is_date = 0;
  t.zone = zone;
  const time_t seconds = icaltime_as_timet_with_zone(t, zone);
  icaltimezone_free(zone, 1);
  return Instant(std::chrono::seconds(seconds));
}

std::optional<std::string> vtimezoneText(const std::string& zone, bool crlf) {
  std::string text;
  {
    std::lock_guard lock(libicalZoneMutex());
    if (icaltimezone* builtin = icaltimezone_get_builtin_timezone(zone.c_str())) {
      if (icalcomponent* component = icaltimezone_get_component(builtin)) {
        if (const char* s = icalcomponent_as_ical_string(component)) text = s;
      }
    }
  }
  // ICU makes a zone of its own for any identifier it does not know ("Etc/Unknown"), whose
  // text is not a definition of the zone asked for.
  if (text.empty() && !isSystemZone(zone)) return std::nullopt;
  if (text.empty()) {
    std::unique_ptr<icu::VTimeZone> vtz(
        icu::VTimeZone::createVTimeZoneByID(icu::UnicodeString::fromUTF8(zone)));
    if (!vtz) return std::nullopt;
    icu::UnicodeString written;
    UErrorCode status = U_ZERO_ERROR;
    vtz->write(written, status);
    if (U_FAILURE(status)) return std::nullopt;
    written.toUTF8String(text);
  }
  if (text.empty()) return std::nullopt;
  // The zone's own TZID line names it by its bare IANA name, whatever prefix the library uses.
  const char* eol = crlf ? "\r\n" : "\n";
  std::string out;
  size_t at = 0;
  bool inTzid = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + at, end - at);
    at = end;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const bool continuation = line[0] == ' ' || line[0] == '\t';
    if (continuation && inTzid) continue;
    if (!continuation) inTzid = line.starts_with("TZID:") || line.starts_with("TZID;");
    out += inTzid ? "TZID:" + zone : std::string(line);
    out += eol;
  }
  return out;
}

}  // namespace reminders::vdir
