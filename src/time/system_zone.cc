#include "time/system_zone.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/vtzone.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "os/io.h"
#include "os/never_destroyed.h"
#include "time/icu_zone.h"
#include "time/vtimezone_scan.h"

namespace reminders {
namespace {

constexpr size_t kMaxZoneFile = 1 << 20;

std::string zoneFolder() {
  // The C library reads zones from $TZDIR when it is set.
  const char* dir = std::getenv("TZDIR");
  if (dir != nullptr && dir[0] == '/') return dir;
  return "/usr/share/zoneinfo";
}

std::optional<ZoneRules> readZoneFile(const std::string& path) {
  const auto bytes = os::readWholeFile(path, kMaxZoneFile);
  if (!bytes) return std::nullopt;
  return readTzif(*bytes);
}

struct ZoneCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<const Zone>> zones;  // null: no such zone
};

ZoneCache& zoneCache() {
  static os::NeverDestroyed<ZoneCache> cache;
  return cache.get();
}

// Names that name no zone are remembered too, up to this many, so a store full of made-up names
// neither reads the folder again for each nor grows the cache without end.
constexpr size_t kMaxRemembered = 4096;

std::shared_ptr<const Zone> systemFileZone(const std::string& name) {
  if (auto rules = readZoneFile(zoneFolder() + "/" + name)) {
    return std::make_shared<const Zone>(name, std::move(*rules));
  }
  return nullptr;
}

std::shared_ptr<const Zone> icuOnlyZone(const std::string& name) {
  const icu::UnicodeString id = icuString(name);
  std::unique_ptr<icu::TimeZone> icuZone(icu::TimeZone::createTimeZone(id));
  if (!icuZone || *icuZone == icu::TimeZone::getUnknown()) return nullptr;
  auto* basic = dynamic_cast<icu::BasicTimeZone*>(icuZone.get());
  if (basic == nullptr) return nullptr;
  icuZone.release();
  return std::make_shared<const Zone>(name, std::unique_ptr<icu::BasicTimeZone>(basic));
}

std::shared_ptr<const Zone> utcZone() {
  PosixTz utc;
  utc.standardName = "UTC";
  return std::make_shared<const Zone>("UTC", ZoneRules(std::move(utc)));
}

// The id under which a zone file's path is known: its name below a zone folder when it is one
// ("/usr/share/zoneinfo/Europe/Berlin", or /etc/localtime linking there), else the path.
std::string idOfPath(const std::string& path) {
  const std::string folder = zoneFolder() + "/";
  if (path.starts_with(folder) && isZoneName(path.substr(folder.size()))) {
    return path.substr(folder.size());
  }
  std::string target = path;
  char link[4096];
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
  if (n > 0) target.assign(link, static_cast<size_t>(n));
  const size_t at = target.rfind("zoneinfo/");
  if (at != std::string::npos) {
    const std::string name = target.substr(at + 9);
    if (isZoneName(name)) return name;
  }
  return path;
}

std::shared_ptr<const Zone> zoneFromTz(const char* tz) {
  if (tz == nullptr) {
    const std::string path = "/etc/localtime";
    if (auto rules = readZoneFile(path)) {
      return std::make_shared<const Zone>(idOfPath(path), std::move(*rules));
    }
    return utcZone();
  }
  std::string_view value(tz);
  if (value.empty()) return utcZone();
  if (value[0] == ':') value.remove_prefix(1);
  const std::string text(value);
  if (!text.empty() && text[0] == '/') {
    if (auto rules = readZoneFile(text)) {
      return std::make_shared<const Zone>(idOfPath(text), std::move(*rules));
    }
  } else if (isZoneName(text)) {
    if (auto zone = systemFileZone(text)) return zone;
  }
  if (auto rule = parsePosixTz(text)) return std::make_shared<const Zone>(text, ZoneRules(*rule));
  // ICU's names come last: the C library would read "GMT+5" as a rule, five hours west, where
  // ICU's custom id means five hours east.
  if (isZoneName(text)) {
    if (auto zone = icuOnlyZone(text)) return zone;
  }
  return utcZone();
}

struct ProcessZone {
  std::mutex mutex;
  std::shared_ptr<const Zone> zone;
};

ProcessZone& processZoneSlot() {
  static os::NeverDestroyed<ProcessZone> slot;
  return slot.get();
}

}  // namespace

Zone::Zone(std::string id, ZoneRules rules)
    : id_(std::move(id)), rules_(std::move(rules)), fromIcu_(false) {
  std::call_once(rulesOnce_, [] {});
}

Zone::Zone(std::string id, std::unique_ptr<icu::BasicTimeZone> icuZone)
    : id_(std::move(id)), icu_(std::move(icuZone)), fromIcu_(true) {
  std::call_once(icuOnce_, [] {});
}

Zone::~Zone() = default;

int64_t Zone::offsetAt(int64_t utcSeconds) const {
  if (!fromIcu_) return rules_->offsetAt(utcSeconds);
  int32_t raw = 0, saving = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu_->getOffset(icuMillis(utcSeconds), false, raw, saving, status);
  return (raw + saving) / 1000;
}

int64_t Zone::utcFromLocal(int64_t localSeconds) const {
  if (!fromIcu_) return rules_->utcFromLocal(localSeconds);
  int32_t raw = 0, saving = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu_->getOffsetFromLocal(icuMillis(localSeconds), UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_LATTER, raw,
                           saving, status);
  return localSeconds - (raw + saving) / 1000;
}

const ZoneRules& Zone::rules() const {
  std::call_once(rulesOnce_, [this] { rules_ = rulesOf(*icu_); });
  return *rules_;
}

std::unique_ptr<icu::BasicTimeZone> Zone::icuZone() const {
  std::call_once(icuOnce_, [this] { icu_ = icuZoneFor(id_, *rules_); });
  if (!icu_) return nullptr;
  return std::unique_ptr<icu::BasicTimeZone>(icu_->clone());
}

bool isZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name[0] < 'A' || name[0] > 'Z') return false;
  size_t partStart = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/') {
      const std::string_view part = name.substr(partStart, i - partStart);
      if (part.empty() || part == "." || part == "..") return false;
      partStart = i + 1;
      continue;
    }
    const char c = name[i];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

std::shared_ptr<const Zone> zoneNamed(std::string_view name) {
  if (!isZoneName(name)) return nullptr;
  ZoneCache& cache = zoneCache();
  const std::string key(name);
  {
    std::lock_guard lock(cache.mutex);
    const auto found = cache.zones.find(key);
    if (found != cache.zones.end()) return found->second;
  }
  // Read outside the lock: another thread that reads the same zone meanwhile wastes only time.
  std::shared_ptr<const Zone> zone = systemFileZone(key);
  if (!zone) zone = icuOnlyZone(key);
  std::lock_guard lock(cache.mutex);
  if (zone || cache.zones.size() < kMaxRemembered) {
    return cache.zones.emplace(key, std::move(zone)).first->second;
  }
  return zone;
}

namespace {

struct DefinedZones {
  std::mutex mutex;
  struct Entry {
    std::string text;
    std::shared_ptr<const Zone> zone;  // read on first use
    bool read = false;
  };
  std::unordered_map<std::string, Entry> zones;
};

DefinedZones& definedZones() {
  static os::NeverDestroyed<DefinedZones> zones;
  return zones.get();
}

}  // namespace

std::shared_ptr<const Zone> zoneFromVtimezone(std::string id, std::string_view text) {
  if (!vtimezoneHasObservance(text)) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::VTimeZone> zone;
  if (!icuFailsSilentlyOn(text))
    zone.reset(icu::VTimeZone::createVTimeZone(icuString(text), status));
  if (zone && U_SUCCESS(status)) {
    return std::make_shared<const Zone>(std::move(id), std::move(zone));
  }
  const auto offset = vtimezoneSingleOffset(text);
  if (!offset) return nullptr;
  std::vector<ZonePeriod> periods{{*offset, false, ""}};
  return std::make_shared<const Zone>(std::move(id),
                                      ZoneRules(std::move(periods), 0, {}, std::nullopt));
}

void defineComponentsZone(const std::string& name, std::string_view vtimezone) {
  DefinedZones& defined = definedZones();
  std::lock_guard lock(defined.mutex);
  DefinedZones::Entry& entry = defined.zones[name];
  if (entry.text != vtimezone) entry = {std::string(vtimezone), nullptr, false};
}

std::shared_ptr<const Zone> zoneForComponents(std::string_view name) {
  std::shared_ptr<const Zone> process = processZone();
  if (process->id() == name) return process;
  if (auto zone = zoneNamed(name)) return zone;
  DefinedZones& defined = definedZones();
  std::lock_guard lock(defined.mutex);
  const auto found = defined.zones.find(std::string(name));
  if (found == defined.zones.end()) return nullptr;
  DefinedZones::Entry& entry = found->second;
  if (!entry.read) {
    entry.zone = zoneFromVtimezone(std::string(name), entry.text);
    entry.read = true;
  }
  return entry.zone;
}

const std::vector<std::string>& systemZoneNames() {
  static const os::NeverDestroyed<std::vector<std::string>> names([] {
    std::vector<std::string> out;
    const auto text = os::readWholeFile(zoneFolder() + "/tzdata.zi", kMaxZoneFile);
    if (!text) return out;
    // "Z NAME ..." starts a zone, "L TARGET NAME" a link.
    size_t at = 0;
    while (at < text->size()) {
      size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      const std::string_view line(text->data() + at, end - at);
      at = end + 1;
      if (line.size() < 3 || line[1] != ' ' || (line[0] != 'Z' && line[0] != 'L')) continue;
      std::string_view rest = line.substr(2);
      if (line[0] == 'L') {
        const size_t space = rest.find(' ');
        if (space == std::string_view::npos) continue;
        rest.remove_prefix(space + 1);
      }
      const std::string_view name = rest.substr(0, rest.find(' '));
      if (isZoneName(name)) out.emplace_back(name);
    }
    return out;
  }());
  return names.get();
}

std::shared_ptr<const Zone> processZone() {
  ProcessZone& slot = processZoneSlot();
  std::lock_guard lock(slot.mutex);
  if (!slot.zone) slot.zone = zoneFromTz(std::getenv("TZ"));
  return slot.zone;
}

void reloadProcessZone() {
  ProcessZone& slot = processZoneSlot();
  std::lock_guard lock(slot.mutex);
  slot.zone.reset();
}

}  // namespace reminders
