#include "ical/zones.h"

#include <unicode/strenum.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "os/never_destroyed.h"
#include "text/ascii.h"
#include "time/civil.h"
#include "time/vtimezone.h"

namespace reminders::ical {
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
  static os::NeverDestroyed<ZoneTable> table;
  return table.get();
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

// The zone names the system lists, then those only ICU has, by their lower-case spelling; made
// on first use.
const std::unordered_map<std::string, std::string>& zonesByLowerCaseId() {
  static const os::NeverDestroyed<std::unordered_map<std::string, std::string>> table([] {
    std::unordered_map<std::string, std::string> out;
    for (const std::string& name : systemZoneNames()) out.emplace(asciiLower(name), name);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(icu::TimeZone::createEnumeration(status));
    if (U_FAILURE(status) || !ids) return out;
    while (const icu::UnicodeString* id = ids->snext(status)) {
      if (U_FAILURE(status)) break;
      std::string utf8;
      id->toUTF8String(utf8);
      out.emplace(asciiLower(utf8), utf8);
    }
    return out;
  }());
  return table.get();
}

int64_t localSeconds(const WallClock& t) {
  return ((daysFromCivil(t.year, t.month, t.day) * 24 + t.hour) * 60 + t.minute) * 60 + t.second;
}

}  // namespace

std::optional<std::string> ianaZoneName(std::string_view tzid) {
  if (tzid.starts_with(kLibicalTzfilePrefix)) {
    tzid.remove_prefix(kLibicalTzfilePrefix.size());
  } else if (tzid.starts_with(kLibicalPrefix)) {
    tzid.remove_prefix(kLibicalPrefix.size());
  }
  if (tzid.empty() || hasControlCharacter(tzid)) return std::nullopt;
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

bool isSystemZone(const std::string& id) { return zoneNamed(id) != nullptr; }

bool hasControlCharacter(std::string_view tzid) {
  for (const char c : tzid) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

namespace {
// A pointer, trivially destroyed: no destructor to register.
thread_local TzidLookups* threadLookups = nullptr;
}  // namespace

TzidLookups::TzidLookups() : previous_(threadLookups) { threadLookups = this; }
TzidLookups::~TzidLookups() { threadLookups = previous_; }

std::optional<ZoneRef> zoneForTzid(std::string_view tzid) {
  TzidLookups* const lookups = threadLookups;
  const std::string key(tzid);
  if (lookups != nullptr) {
    const auto found = lookups->resolved_.find(key);
    if (found != lookups->resolved_.end()) return found->second;
  }
  std::optional<ZoneRef> ref;
  const auto name = ianaZoneName(tzid);
  if (const auto index = internZone(name ? *name : key, name.has_value())) {
    ref = ZoneRef{*index, name.has_value()};
  }
  if (lookups != nullptr) lookups->resolved_.emplace(key, ref);
  return ref;
}

const std::string& zoneName(uint16_t index) {
  ZoneTable& t = zoneTable();
  std::lock_guard lock(t.mutex);
  return t.names.at(index);
}

Instant instantIn(const Zone& zone, const WallClock& time) {
  return Instant(std::chrono::seconds(zone.utcFromLocal(localSeconds(time))));
}

std::optional<Instant> instantInZone(const std::string* zone, const WallClock& time) {
  const std::shared_ptr<const Zone> z = zone ? zoneNamed(*zone) : processZone();
  if (!z) return std::nullopt;
  return instantIn(*z, time);
}

WallClock wallClockIn(const Zone& zone, Instant instant) {
  const int64_t utc = floorDivide(instant.time_since_epoch().count(), 1000000).quotient;
  const auto [days, rest] = floorDivide(utc + zone.offsetAt(utc), 86400);
  const CivilDay day = civilFromDays(days);
  return {day.year, day.month, day.day, rest / 3600, rest / 60 % 60, rest % 60};
}

std::optional<Instant> instantInVtimezone(std::string_view vtimezone, const WallClock& time) {
  const std::shared_ptr<const Zone> zone = zoneFromVtimezone("", vtimezone);
  if (!zone) return std::nullopt;
  return instantIn(*zone, time);
}

std::optional<WallClock> wallClockInZone(const std::string* zone, Instant instant) {
  const std::shared_ptr<const Zone> z = zone ? zoneNamed(*zone) : processZone();
  if (!z) return std::nullopt;
  return wallClockIn(*z, instant);
}

std::optional<WallClock> wallClockInVtimezone(std::string_view vtimezone, Instant instant) {
  const std::shared_ptr<const Zone> zone = zoneFromVtimezone("", vtimezone);
  if (!zone) return std::nullopt;
  return wallClockIn(*zone, instant);
}

std::optional<std::string> vtimezoneForFile(const std::string& zone, int64_t fromYear, bool crlf) {
  const std::shared_ptr<const Zone> z = zoneNamed(zone);
  if (!z) return std::nullopt;
  const auto text = reminders::vtimezoneText(*z, daysFromCivil(fromYear, 1, 1) * 86400);
  if (!text) return std::nullopt;
  if (crlf) return text;
  std::string lf;
  for (const char c : *text) {
    if (c != '\r') lf += c;
  }
  return lf;
}

}  // namespace reminders::ical
