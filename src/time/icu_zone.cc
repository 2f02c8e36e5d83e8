#include "time/icu_zone.h"

#include <unicode/basictz.h>
#include <unicode/dtrule.h>
#include <unicode/rbtz.h>
#include <unicode/tzrule.h>
#include <unicode/tztrans.h>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "time/civil.h"

namespace reminders {
namespace {

constexpr int64_t kDay = 86400;
// Far enough back that every zone's first transition is after it, near enough that ICU's
// millisecond doubles hold it exactly.
constexpr int64_t kEarliest = -(int64_t{1} << 40);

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

// The two changes of a POSIX rule with daylight time as ICU's yearly rules; neither when ICU's
// rules cannot say the same as one of them, or when the two offsets are the same (ICU could
// then not tell the rules apart).
struct YearlyRules {
  std::unique_ptr<icu::DateTimeRule> start, end;
};
YearlyRules yearlyRulesOf(const std::optional<PosixTz>& rule) {
  YearlyRules out;
  if (!rule || !rule->hasDaylight || rule->daylightOffset == rule->standardOffset) return out;
  out.start = icuDateRule(rule->start);
  out.end = icuDateRule(rule->end);
  if (!out.start || !out.end) return {};
  return out;
}

// The periods of a zone from an instant on: the one in force then and each change after it, up
// to a last instant.
struct Change {
  int64_t at;
  ZonePeriod period;
};
struct SpelledOut {
  ZonePeriod initial;
  std::vector<Change> changes;

  // Period k: the initial one for 0, else the one change k - 1 starts.
  const ZonePeriod& period(size_t k) const { return k == 0 ? initial : changes[k - 1].period; }
  size_t periodCount() const { return changes.size() + 1; }
};
SpelledOut spelledOut(const ZoneRules& rules, int64_t from, int64_t until) {
  SpelledOut out{rules.periodAt(from), {}};
  for (auto t = rules.nextChange(from); t && *t <= until; t = rules.nextChange(*t)) {
    out.changes.push_back({*t, rules.periodAt(*t)});
  }
  return out;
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

// ICU's offsets of each period (see SpelledOut::period).
std::vector<IcuOffsets> icuOffsetsOf(const SpelledOut& s) {
  const size_t n = s.periodCount();
  // The standard offset beside each daylight period: the last standard one before it, else the
  // first after it.
  std::vector<std::optional<int64_t>> standard(n);
  std::optional<int64_t> seen;
  for (size_t k = 0; k < n; ++k) {
    if (!s.period(k).isDaylight) seen = s.period(k).offset;
    standard[k] = seen;
  }
  seen.reset();
  for (size_t k = n; k-- > 0;) {
    if (!s.period(k).isDaylight) seen = s.period(k).offset;
    if (!standard[k]) standard[k] = seen;
  }
  std::vector<IcuOffsets> out;
  out.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    out.push_back(icuOffsets(s.period(k), standard[k], k == 0 ? nullptr : &s.period(k - 1),
                             k + 1 < n ? &s.period(k + 1) : nullptr));
  }
  return out;
}

// The changes as ICU's rules: one per distinct name and offsets, holding every instant it
// starts at.
void addChanges(icu::RuleBasedTimeZone& zone, const SpelledOut& s,
                const std::vector<IcuOffsets>& offsets, UErrorCode& status) {
  std::map<std::tuple<std::string, int32_t, int32_t>, std::vector<UDate>> starts;
  for (size_t i = 0; i < s.changes.size(); ++i) {
    const IcuOffsets& o = offsets[i + 1];
    starts[{s.changes[i].period.abbreviation, o.raw, o.saving}].push_back(
        icuMillis(s.changes[i].at));
  }
  for (const auto& [key, times] : starts) {
    const auto& [name, raw, saving] = key;
    zone.addTransitionRule(new icu::TimeArrayTimeZoneRule(
                               icuString(name), raw, saving, times.data(),
                               static_cast<int32_t>(times.size()), icu::DateTimeRule::UTC_TIME),
                           status);
  }
}

// ICU's yearly pair is a standard rule and a daylight one with a positive saving. A rule whose
// daylight time is behind its standard time (Ireland's winter) is given to ICU the other way
// round, as ICU's own data has it: the winter offset as standard, summer as daylight.
void addYearlyRules(icu::RuleBasedTimeZone& zone, const PosixTz& rule, YearlyRules yearly,
                    int32_t fromYear, UErrorCode& status) {
  const bool behind = rule.daylightOffset < rule.standardOffset;
  const int64_t base = behind ? rule.daylightOffset : rule.standardOffset;
  const int64_t saving = behind ? rule.standardOffset - rule.daylightOffset
                                : rule.daylightOffset - rule.standardOffset;
  // The rule that starts at the end change leads into the standard name.
  zone.addTransitionRule(new icu::AnnualTimeZoneRule(
                             icuString(rule.standardName), static_cast<int32_t>(base * 1000),
                             behind ? static_cast<int32_t>(saving * 1000) : 0, yearly.end.release(),
                             fromYear, icu::AnnualTimeZoneRule::MAX_YEAR),
                         status);
  zone.addTransitionRule(new icu::AnnualTimeZoneRule(
                             icuString(rule.daylightName), static_cast<int32_t>(base * 1000),
                             behind ? 0 : static_cast<int32_t>(saving * 1000),
                             yearly.start.release(), fromYear, icu::AnnualTimeZoneRule::MAX_YEAR),
                         status);
}

}  // namespace

icu::UnicodeString icuString(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::unique_ptr<icu::BasicTimeZone> icuZoneFor(const std::string& id, const ZoneRules& rules) {
  YearlyRules yearly = yearlyRulesOf(rules.rule());
  const std::vector<ZoneRules::Transition>& transitions = rules.transitions();
  // ICU's yearly rules take over from the year after the last transition (a zone that is only a
  // rule: from year 1). Until then every change is spelled out, the rule's own of that year
  // included: ICU would otherwise also place the yearly rules' changes of that year before the
  // last transition.
  const int32_t fromYear =
      transitions.empty() ? 1 : static_cast<int32_t>(utcYear(transitions.back().at) + 1);
  const int64_t until =
      yearly.start ? daysFromCivil(fromYear, 1, 1) * kDay - 1 : daysFromCivil(2101, 1, 1) * kDay;
  // A zone that is only a rule changes every year: its changes are spelled out from 1800 on.
  const int64_t from = transitions.empty() ? daysFromCivil(1800, 1, 1) * kDay : kEarliest;
  const SpelledOut spelled = spelledOut(rules, from, until);
  const std::vector<IcuOffsets> offsets = icuOffsetsOf(spelled);

  auto zone = std::make_unique<icu::RuleBasedTimeZone>(
      icuString(id), new icu::InitialTimeZoneRule(icuString(spelled.initial.abbreviation),
                                                  offsets[0].raw, offsets[0].saving));
  UErrorCode status = U_ZERO_ERROR;
  addChanges(*zone, spelled, offsets, status);
  if (yearly.start) addYearlyRules(*zone, *rules.rule(), std::move(yearly), fromYear, status);
  zone->complete(status);
  if (U_FAILURE(status)) return nullptr;
  return zone;
}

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
  zone.getOffset(icuMillis(kEarliest), false, raw, saving, status);
  periods.push_back({(raw + saving) / 1000, saving != 0, ""});
  const UDate end = icuMillis(daysFromCivil(2200, 1, 1) * kDay);
  icu::TimeZoneTransition tr;
  for (UDate t = icuMillis(kEarliest); zone.getNextTransition(t, false, tr) && tr.getTime() < end;
       t = tr.getTime()) {
    if (tr.getTo() == nullptr) break;
    periods.push_back(periodOf(*tr.getTo()));
    transitions.push_back({static_cast<int64_t>(tr.getTime() / 1000), periods.size() - 1});
  }
  return ZoneRules(std::move(periods), 0, std::move(transitions), std::nullopt);
}

}  // namespace reminders
