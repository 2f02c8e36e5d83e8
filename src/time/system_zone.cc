#include "time/system_zone.h"

#include <unicode/basictz.h>
#include <unicode/dtrule.h>
#include <unicode/rbtz.h>
#include <unicode/timezone.h>
#include <unicode/tzrule.h>
#include <unicode/tztrans.h>
#include <unicode/unistr.h>
#include <unicode/vtzone.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "os/io.h"
#include "os/never_destroyed.h"
#include "time/civil.h"

namespace reminders {
namespace {

constexpr int64_t kDay = 86400;
// Far enough back that every zone's first transition is after it, near enough that ICU's
// millisecond doubles hold it exactly.
constexpr int64_t kEarliest = -(int64_t{1} << 40);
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

icu::UnicodeString unicode(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

UDate millis(int64_t seconds) { return static_cast<UDate>(seconds) * 1000.0; }

int64_t utcYear(int64_t utcSeconds) {
  return civilFromDays(floorDivide(utcSeconds, kDay).quotient).year;
}

// ICU's rule for one change of a POSIX rule, when ICU's yearly rules mean the same as the C
// library's: a change well inside the year (so reading the year in UTC or in local time makes no
// difference), at a time of day from 0:00 to 24:00, as ICU's VTIMEZONE writer needs. A change
// time beyond a day ("M3.4.4/26", Thursday at 26:00) moves the day instead (the Friday on or
// after the 23rd, at 2:00), as the tz sources say it.
std::unique_ptr<icu::DateTimeRule> icuDateRule(const PosixTzChange& c) {
  const auto [shift, rest] = floorDivide(c.seconds, kDay);
  if (shift < -7 || shift > 7) return nullptr;
  const auto ms = static_cast<int32_t>(rest * 1000);
  const auto k = static_cast<int32_t>(shift);
  constexpr auto kWall = icu::DateTimeRule::WALL_TIME;
  if (c.kind == PosixTzChange::Kind::kMonthWeek) {
    if (c.month < 2 || c.month > 11) return nullptr;
    const auto weekday = static_cast<UCalendarDaysOfWeek>(floorDivide(c.day + k, 7).remainder + 1);
    if (k == 0) {
      return std::make_unique<icu::DateTimeRule>(c.month - 1, c.week == 5 ? -1 : c.week, weekday,
                                                 ms, kWall);
    }
    if (c.week < 5) {
      // The week-th weekday lies on day 7 * week - 6 to 7 * week.
      const int32_t first = 7 * c.week - 6 + k;
      if (first < 1 || first + 6 > 28) return nullptr;
      return std::make_unique<icu::DateTimeRule>(c.month - 1, first, weekday, true, ms, kWall);
    }
    // The last weekday lies in the month's last seven days; moved on, in the next month's first
    // ones; moved back, in a month of fixed length.
    if (k > 0) return std::make_unique<icu::DateTimeRule>(c.month, k, weekday, false, ms, kWall);
    if (c.month == 2) return nullptr;
    const auto last = static_cast<int32_t>(daysInMonth(2001, c.month));
    return std::make_unique<icu::DateTimeRule>(c.month - 1, last + k, weekday, false, ms, kWall);
  }
  if (c.kind == PosixTzChange::Kind::kJulian && c.day + k > 31 && c.day + k <= 334) {
    const CivilDay d = civilFromDays(daysFromCivil(2001, 1, 1) + c.day + k - 1);
    return std::make_unique<icu::DateTimeRule>(static_cast<int32_t>(d.month - 1),
                                               static_cast<int32_t>(d.day), ms, kWall);
  }
  return nullptr;
}

// ICU splits an offset into a raw offset and a positive daylight saving. A daylight period whose
// saving would not be positive (Ireland's winter, behind its standard summer time) is given to
// ICU as standard time, and the standard period beside it as daylight time ahead of it, as ICU's
// own data has them.
struct IcuOffsets {
  int32_t raw, saving;
};
IcuOffsets icuOffsets(const ZonePeriod& p, std::optional<int64_t> standard,
                      const ZonePeriod* before, const ZonePeriod* after) {
  const auto ms = [](int64_t seconds) { return static_cast<int32_t>(seconds * 1000); };
  if (p.isDaylight) {
    const int64_t base = standard ? *standard : p.offset - 3600;
    if (p.offset - base > 0) return {ms(base), ms(p.offset - base)};
    return {ms(p.offset), 0};
  }
  for (const ZonePeriod* q : {before, after}) {
    if (q != nullptr && q->isDaylight && q->offset < p.offset) {
      return {ms(q->offset), ms(p.offset - q->offset)};
    }
  }
  return {ms(p.offset), 0};
}

// ICU's rendering of the rules: every change up to where ICU's yearly rules take over from the
// POSIX rule, or up to 2100 when they cannot say the same (after which the last period holds).
std::unique_ptr<icu::BasicTimeZone> icuZoneFor(const std::string& id, const ZoneRules& rules) {
  const std::optional<PosixTz>& rule = rules.rule();
  std::unique_ptr<icu::DateTimeRule> startRule, endRule;
  if (rule && rule->hasDaylight) {
    startRule = icuDateRule(rule->start);
    endRule = icuDateRule(rule->end);
    // Without a difference in offset ICU could not tell the two rules apart.
    if (!startRule || !endRule || rule->daylightOffset == rule->standardOffset) {
      startRule.reset();
      endRule.reset();
    }
  }
  const bool yearly = startRule != nullptr;
  const int64_t lastExplicit =
      rules.transitions().empty() ? kEarliest : rules.transitions().back().at;
  // ICU's yearly rules take over from the year after the last transition (a zone that is only a
  // rule: from year 1). Until then every change is spelled out, the rule's own of that year
  // included: ICU would otherwise also place the yearly rules' changes of that year before the
  // last transition.
  const int32_t fromYear =
      rules.transitions().empty() ? 1 : static_cast<int32_t>(utcYear(lastExplicit) + 1);
  const int64_t until =
      yearly ? daysFromCivil(fromYear, 1, 1) * kDay - 1 : daysFromCivil(2101, 1, 1) * kDay;

  struct Change {
    int64_t at;
    ZonePeriod period;
  };
  std::vector<Change> changes;
  // A zone that is only a rule changes every year: its changes are spelled out from 1800 on.
  const int64_t from = rules.transitions().empty() ? daysFromCivil(1800, 1, 1) * kDay : kEarliest;
  const ZonePeriod initial = rules.periodAt(from);
  for (auto t = rules.nextChange(from); t && *t <= until; t = rules.nextChange(*t)) {
    changes.push_back({*t, rules.periodAt(*t)});
  }
  // The standard offset beside each daylight period: the last standard one before it, else the
  // first after it.
  std::vector<std::optional<int64_t>> standardOf(changes.size() + 1);
  std::optional<int64_t> seen = initial.isDaylight ? std::nullopt : std::optional(initial.offset);
  for (size_t i = 0; i <= changes.size(); ++i) {
    const ZonePeriod& p = i == 0 ? initial : changes[i - 1].period;
    if (!p.isDaylight) seen = p.offset;
    standardOf[i] = seen;
  }
  seen.reset();
  for (size_t i = changes.size() + 1; i-- > 0;) {
    const ZonePeriod& p = i == 0 ? initial : changes[i - 1].period;
    if (!p.isDaylight) seen = p.offset;
    if (!standardOf[i]) standardOf[i] = seen;
  }

  const auto periodOf = [&](size_t i) -> const ZonePeriod* {
    if (i > changes.size()) return nullptr;
    return i == 0 ? &initial : &changes[i - 1].period;
  };
  const IcuOffsets first = icuOffsets(initial, standardOf[0], nullptr, periodOf(1));
  auto zone = std::make_unique<icu::RuleBasedTimeZone>(
      unicode(id),
      new icu::InitialTimeZoneRule(unicode(initial.abbreviation), first.raw, first.saving));
  // One rule per distinct name and offsets, holding every instant it starts at.
  std::map<std::tuple<std::string, int32_t, int32_t>, std::vector<UDate>> starts;
  for (size_t i = 0; i < changes.size(); ++i) {
    const IcuOffsets o =
        icuOffsets(changes[i].period, standardOf[i + 1], periodOf(i), periodOf(i + 2));
    starts[{changes[i].period.abbreviation, o.raw, o.saving}].push_back(millis(changes[i].at));
  }
  UErrorCode status = U_ZERO_ERROR;
  for (const auto& [key, times] : starts) {
    const auto& [name, raw, saving] = key;
    zone->addTransitionRule(new icu::TimeArrayTimeZoneRule(unicode(name), raw, saving, times.data(),
                                                           static_cast<int32_t>(times.size()),
                                                           icu::DateTimeRule::UTC_TIME),
                            status);
  }
  if (yearly) {
    // ICU's yearly pair is a standard rule and a daylight one with a positive saving. A rule
    // whose daylight time is behind its standard time (Ireland's winter) is given to ICU the
    // other way round, as ICU's own data has it: the winter offset as standard, summer as
    // daylight.
    const bool behind = rule->daylightOffset < rule->standardOffset;
    const int64_t base = behind ? rule->daylightOffset : rule->standardOffset;
    const int64_t saving = behind ? rule->standardOffset - rule->daylightOffset
                                  : rule->daylightOffset - rule->standardOffset;
    // The rule that starts at the end change leads into the standard name.
    zone->addTransitionRule(
        new icu::AnnualTimeZoneRule(unicode(rule->standardName), static_cast<int32_t>(base * 1000),
                                    behind ? static_cast<int32_t>(saving * 1000) : 0,
                                    endRule.release(), fromYear, icu::AnnualTimeZoneRule::MAX_YEAR),
        status);
    zone->addTransitionRule(new icu::AnnualTimeZoneRule(
                                unicode(rule->daylightName), static_cast<int32_t>(base * 1000),
                                behind ? 0 : static_cast<int32_t>(saving * 1000),
                                startRule.release(), fromYear, icu::AnnualTimeZoneRule::MAX_YEAR),
                            status);
  }
  zone->complete(status);
  if (U_FAILURE(status)) return nullptr;
  return zone;
}

// A zone that only ICU knows, as rules: its transitions up to 2200, after which its last period
// holds.
ZoneRules rulesOf(const icu::BasicTimeZone& zone) {
  const auto periodOf = [](const icu::TimeZoneRule& r) {
    std::string name;
    icu::UnicodeString text;
    r.getName(text).toUTF8String(name);
    return ZonePeriod{(r.getRawOffset() + r.getDSTSavings()) / 1000, r.getDSTSavings() != 0, name};
  };
  std::vector<ZonePeriod> periods;
  std::vector<ZoneRules::Transition> transitions;
  int32_t raw = 0, saving = 0;
  UErrorCode status = U_ZERO_ERROR;
  zone.getOffset(millis(kEarliest), false, raw, saving, status);
  periods.push_back({(raw + saving) / 1000, saving != 0, ""});
  const UDate end = millis(daysFromCivil(2200, 1, 1) * kDay);
  icu::TimeZoneTransition tr;
  for (UDate t = millis(kEarliest); zone.getNextTransition(t, false, tr) && tr.getTime() < end;
       t = tr.getTime()) {
    if (tr.getTo() == nullptr) break;
    periods.push_back(periodOf(*tr.getTo()));
    transitions.push_back({static_cast<int64_t>(tr.getTime() / 1000), periods.size() - 1});
  }
  return ZoneRules(std::move(periods), 0, std::move(transitions), std::nullopt);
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
  const icu::UnicodeString id = unicode(name);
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
  icu_->getOffset(millis(utcSeconds), false, raw, saving, status);
  return (raw + saving) / 1000;
}

int64_t Zone::utcFromLocal(int64_t localSeconds) const {
  if (!fromIcu_) return rules_->utcFromLocal(localSeconds);
  int32_t raw = 0, saving = 0;
  UErrorCode status = U_ZERO_ERROR;
  icu_->getOffsetFromLocal(millis(localSeconds), UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_LATTER, raw,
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

// A VTIMEZONE's one offset, when all its TZOFFSETTO lines give the same one (+HHMM[SS]).
std::optional<int64_t> singleOffset(std::string_view text) {
  std::optional<int64_t> offset;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kName = "TZOFFSETTO";
    if (line.size() < kName.size()) continue;
    bool same = true;
    for (size_t i = 0; i < kName.size(); ++i) {
      const char c = line[i] >= 'a' && line[i] <= 'z' ? static_cast<char>(line[i] - 32) : line[i];
      same = same && c == kName[i];
    }
    if (!same ||
        (line.size() > kName.size() && line[kName.size()] != ':' && line[kName.size()] != ';')) {
      continue;
    }
    const std::string_view value = line.substr(line.find(':') + 1);
    if ((value.size() != 5 && value.size() != 7) || (value[0] != '+' && value[0] != '-')) {
      return std::nullopt;
    }
    int64_t parts[3] = {0, 0, 0};
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] < '0' || value[i] > '9') return std::nullopt;
      parts[(i - 1) / 2] = parts[(i - 1) / 2] * 10 + (value[i] - '0');
    }
    if (parts[1] > 59 || parts[2] > 59) return std::nullopt;
    const int64_t v = (value[0] == '-' ? -1 : 1) * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    if (offset && *offset != v) return std::nullopt;
    offset = v;
  }
  return offset;
}

// Whether the text has a STANDARD or DAYLIGHT observance: ICU reads a VTIMEZONE without one as
// UTC, where the text says nothing at all.
bool hasObservance(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper.find("\nBEGIN:STANDARD") != std::string::npos ||
         upper.find("\nBEGIN:DAYLIGHT") != std::string::npos;
}

// Whether ICU's VTIMEZONE reader gives up on this text without saying so: it then hands out a
// VTimeZone with no rules behind it, whose first offset question dereferences nothing. It does
// so for an observance without DTSTART, TZOFFSETFROM or TZOFFSETTO (with a parameter the reader
// does not know the property either), a STANDARD or DAYLIGHT before the TZID, another component
// inside, RDATE beside RRULE, and no observance it recognises (it compares names in upper case
// only). This walks the text as ICU does, line by line, with ICU's own rules for line ends and
// folding; every other fault ICU reports itself.
bool icuFailsSilently(std::string_view text) {
  // ICU's line reader: every CR dropped, a line end followed by a space or tab joins the lines
  // (both dropped), a line end followed by another line end leaves an empty line that is
  // skipped; lines count from the one starting "BEGIN:VTIMEZONE" to the one starting
  // "END:VTIMEZONE". ICU reads U+FFFF as the end of the text.
  std::vector<std::string> lines;
  std::string line;
  bool started = false, lineEnd = false, ended = false;
  for (size_t i = 0; i < text.size() && !ended; ++i) {
    const char c = text[i];
    if (text.substr(i, 3) == "\xEF\xBF\xBF") break;
    if (c == '\r') continue;
    if (lineEnd) {
      lineEnd = false;
      if (c == ' ' || c == '\t') continue;
      if (started && !line.empty()) lines.push_back(line);
      line.clear();
      if (c != '\n') line += c;
      continue;
    }
    if (c != '\n') {
      line += c;
      continue;
    }
    lineEnd = true;
    if (started && line.starts_with("END:VTIMEZONE")) {
      ended = true;
    } else if (!started && line.starts_with("BEGIN:VTIMEZONE")) {
      lines.push_back(line);
      line.clear();
      started = true;
      lineEnd = false;
    }
  }
  // Without its END line ICU reports the failure.
  if (!ended && !(started && line.starts_with("END:VTIMEZONE"))) return false;
  lines.push_back(line);

  // ICU's parser: a property's name is everything before the first colon, compared exactly.
  enum { kBefore, kZone, kObservance } state = kBefore;
  bool tzid = false, start = false, from = false, to = false, rrule = false, rdate = false;
  bool observance = false;
  for (const std::string& l : lines) {
    const size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view name = std::string_view(l).substr(0, colon);
    const std::string_view value = std::string_view(l).substr(colon + 1);
    if (state == kBefore) {
      if (name == "BEGIN" && value == "VTIMEZONE") state = kZone;
    } else if (state == kZone) {
      if (name == "TZID") {
        tzid = !value.empty();
      } else if (name == "BEGIN") {
        if ((value != "STANDARD" && value != "DAYLIGHT") || !tzid) return true;
        from = to = rrule = rdate = false;  // the start is kept from the last observance
        state = kObservance;
      }
    } else if (name == "DTSTART") {
      start = !value.empty();
    } else if (name == "TZOFFSETFROM") {
      from = !value.empty();
    } else if (name == "TZOFFSETTO") {
      to = !value.empty();
    } else if (name == "RDATE") {
      if (rrule) return true;
      rdate = true;
    } else if (name == "RRULE") {
      if (rdate) return true;
      rrule = true;
    } else if (name == "END") {
      if (!start || !from || !to) return true;
      observance = true;
      state = kZone;
    }
  }
  return !observance;
}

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
  if (!hasObservance(text)) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::VTimeZone> zone;
  if (!icuFailsSilently(text)) zone.reset(icu::VTimeZone::createVTimeZone(unicode(text), status));
  if (zone && U_SUCCESS(status)) {
    return std::make_shared<const Zone>(std::move(id), std::move(zone));
  }
  const auto offset = singleOffset(text);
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
