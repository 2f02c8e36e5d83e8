#include "store/eds/series.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "store/eds/ical_values.h"
#include "time/civil.h"
#include "time/system_zone.h"

namespace reminders::eds {
namespace {

// How far a rule is followed before it counts as having no next member.
constexpr int kMaxSteps = 100000;

// The frame the series recurs in: the anchor's zone (UTC for a UTC anchor, the process's for a
// floating one or a day), in which every other value is read as a wall time.
struct Frame {
  std::shared_ptr<const Zone> zone;
  bool isDate = false;

  // The wall time in this frame of a value written in another form.
  std::optional<icaltimetype> wall(icaltimetype t, const std::optional<std::string>& tzid) const {
    if (t.is_date) {
      t.zone = nullptr;
      if (!isDate) t.is_date = 0;  // a day counts from its midnight
      return t;
    }
    std::shared_ptr<const Zone> from;
    if (icaltime_is_utc(t)) {
      from = zoneNamed("UTC");
    } else if (tzid) {
      from = zoneForComponents(zoneNameOfTzid(*tzid));
    } else {
      from = zone;  // floating: a wall time already
    }
    if (!from) return std::nullopt;
    const int64_t utc = from->utcFromLocal(localSeconds(t));
    icaltimetype w = wallFromSeconds(utc + zone->offsetAt(utc), isDate);
    return w;
  }
  int64_t instant(const icaltimetype& wall) const { return zone->utcFromLocal(localSeconds(wall)); }
};

int compareWall(const icaltimetype& a, const icaltimetype& b) {
  const int64_t x = localSeconds(a), y = localSeconds(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Writes `wall` as the value of `p`, keeping its form (day, UTC, zone, floating).
void setWall(icalproperty* p, const Frame& frame, const icaltimetype& original, icaltimetype wall) {
  if (icaltime_is_utc(original) && !original.is_date) {
    icalproperty_set_value(p, icalvalue_new_datetime(utcTime(frame.instant(wall))));
    return;
  }
  wall.zone = nullptr;
  wall.is_date = original.is_date;
  icalproperty_set_value(
      p, original.is_date ? icalvalue_new_date(wall) : icalvalue_new_datetime(wall));
}

struct RuleRun {
  icalproperty* property = nullptr;
  int count = 0;                      // COUNT as written, 0 for none
  std::vector<icaltimetype> members;  // after the anchor, up to the first that is not excluded
};

bool excluded(const std::vector<icaltimetype>& exdates, const icaltimetype& w) {
  return std::any_of(exdates.begin(), exdates.end(), [&](const icaltimetype& x) {
    return x.is_date ? (x.year == w.year && x.month == w.month && x.day == w.day)
                     : compareWall(x, w) == 0;
  });
}

bool runRule(icalproperty* p, const Frame& frame, const icaltimetype& anchor,
             const std::vector<icaltimetype>& exdates, RuleRun& run) {
  run.property = p;
  icalrecurrencetype rule = icalproperty_get_rrule(p);
  if (rule.freq == ICAL_NO_RECURRENCE) return false;
  // The anchor is the rule's first member, as COUNT counts it, even where the rule would not
  // match it; UNTIL is compared in the anchor's frame.
  run.count = rule.count;
  rule.count = 0;
  std::optional<icaltimetype> until;
  if (!icaltime_is_null_time(rule.until)) {
    icaltimetype u = rule.until;
    until = frame.wall(u, std::nullopt);
    if (!until) return false;
    if (u.is_date) until->hour = 23, until->minute = 59, until->second = 59, until->is_date = 0;
    rule.until = icaltime_null_time();
  }
  icaltimetype start = anchor;
  start.zone = nullptr;
  icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
  if (it == nullptr) return false;
  int index = 1;
  for (int step = 0; step < kMaxSteps; ++step) {
    icaltimetype t = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(t)) break;
    t.zone = nullptr;
    if (compareWall(t, anchor) <= 0) continue;
    if (until && compareWall(t, *until) > 0) break;
    if (run.count > 0 && index >= run.count) break;
    run.members.push_back(t);
    ++index;
    if (!excluded(exdates, t)) break;
  }
  icalrecur_iterator_free(it);
  return true;
}

// A UID for the occurrence: 128 bits of FNV-1a over the series' UID and the occurrence, so a
// repeated close of the same occurrence makes the same task.
std::string occurrenceUid(std::string_view seriesUid, std::string_view occurrence) {
  auto fnv = [&](char lane) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&](char c) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    };
    add(lane);
    for (const char c : seriesUid) add(c);
    add('\n');
    for (const char c : occurrence) add(c);
    return h;
  };
  const uint64_t a = fnv('a'), b = fnv('b');
  char buf[40];
  std::snprintf(
      buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx",
      static_cast<unsigned long long>(a >> 32), static_cast<unsigned long long>((a >> 16) & 0xFFFF),
      static_cast<unsigned long long>(a & 0xFFFF), static_cast<unsigned long long>(b >> 48),
      static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return buf;
}

}  // namespace

bool splitSeries(icalcomponent* todo, Instant now, std::optional<SeriesSplit>& split,
                 std::string& why) {
  split.reset();
  const std::vector<icalproperty*> rules = propertiesOf(todo, ICAL_RRULE_PROPERTY);
  const std::vector<icalproperty*> rdates = propertiesOf(todo, ICAL_RDATE_PROPERTY);
  icalproperty* startLine = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
  icalproperty* dueLine = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  icalproperty* anchorLine = startLine ? startLine : dueLine;
  if ((rules.empty() && rdates.empty()) || anchorLine == nullptr) return true;
  why = "The task repeats by a rule the helper cannot follow, so it was not closed.";

  const icaltimetype anchorValue = timeOf(anchorLine);
  if (icaltime_is_null_time(anchorValue)) return false;
  Frame frame;
  frame.isDate = anchorValue.is_date;
  if (icaltime_is_utc(anchorValue) && !anchorValue.is_date) {
    frame.zone = zoneNamed("UTC");
  } else if (const auto tzid = tzidOf(anchorLine); tzid && !anchorValue.is_date) {
    frame.zone = zoneForComponents(zoneNameOfTzid(*tzid));
  } else {
    frame.zone = processZone();
  }
  if (!frame.zone) return false;
  const auto anchorWall = frame.wall(anchorValue, tzidOf(anchorLine));
  if (!anchorWall) return false;
  icaltimetype anchor = *anchorWall;

  std::vector<icaltimetype> exdates;
  for (icalproperty* p : propertiesOf(todo, ICAL_EXDATE_PROPERTY)) {
    const auto w = frame.wall(icalproperty_get_exdate(p), tzidOf(p));
    if (!w) return false;
    exdates.push_back(*w);
  }
  std::optional<icaltimetype> next;
  for (icalproperty* p : rdates) {
    const icaldatetimeperiodtype value = icalproperty_get_rdate(p);
    const auto w = frame.wall(value.time, tzidOf(p));
    if (!w) return false;
    if (compareWall(*w, anchor) > 0 && !excluded(exdates, *w) &&
        (!next || compareWall(*w, *next) < 0)) {
      next = *w;
    }
  }
  std::vector<RuleRun> runs(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    if (!runRule(rules[i], frame, anchor, exdates, runs[i])) return false;
    if (!runs[i].members.empty()) {
      const icaltimetype last = runs[i].members.back();
      if (!excluded(exdates, last) && (!next || compareWall(last, *next) < 0)) next = last;
    }
  }
  why.clear();
  split = SeriesSplit{};
  if (!next) return true;

  icalcomponent* copy = icalcomponent_new_clone(todo);
  const int64_t wallShift = localSeconds(*next) - localSeconds(anchor);
  int64_t instantShift = frame.instant(*next) - frame.instant(anchor);
  setWall(icalcomponent_get_first_property(copy, icalproperty_isa(anchorLine)), frame, anchorValue,
          *next);
  if (startLine && dueLine) {
    icalproperty* due = icalcomponent_get_first_property(copy, ICAL_DUE_PROPERTY);
    const icaltimetype dueValue = timeOf(dueLine);
    Frame dueFrame = frame;
    dueFrame.isDate = dueValue.is_date;
    if (icaltime_is_utc(dueValue) && !dueValue.is_date) {
      dueFrame.zone = zoneNamed("UTC");
    } else if (const auto tzid = tzidOf(dueLine); tzid && !dueValue.is_date) {
      dueFrame.zone = zoneForComponents(zoneNameOfTzid(*tzid));
    } else {
      dueFrame.zone = processZone();
    }
    const auto dueWall = dueFrame.zone ? dueFrame.wall(dueValue, tzidOf(dueLine)) : std::nullopt;
    if (!dueWall) {
      icalcomponent_free(copy);
      split.reset();
      why = "The task repeats by a rule the helper cannot follow, so it was not closed.";
      return false;
    }
    const int64_t shift =
        dueValue.is_date ? (localSeconds(*next) - localSeconds(anchor)) / 86400 * 86400 : wallShift;
    const icaltimetype moved = wallFromSeconds(localSeconds(*dueWall) + shift, dueValue.is_date);
    instantShift = dueFrame.instant(moved) - dueFrame.instant(*dueWall);
    setWall(due, dueFrame, dueValue, moved);
  }
  for (icalcomponent* a = icalcomponent_get_first_component(copy, ICAL_VALARM_COMPONENT);
       a != nullptr; a = icalcomponent_get_next_component(copy, ICAL_VALARM_COMPONENT)) {
    const bool location = isLocationAlarm(a);
    icalproperty* trigger = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
    if (location || trigger == nullptr) continue;
    const icaltriggertype value = icalproperty_get_trigger(trigger);
    if (icaltime_is_null_time(value.time)) continue;
    const auto w = frame.wall(value.time, tzidOf(trigger));
    if (!w) continue;
    icaltriggertype moved{};
    moved.time = utcTime(frame.instant(*w) + instantShift);
    moved.duration = icaldurationtype_null_duration();
    icalproperty_set_trigger(trigger, moved);
    icalproperty_remove_parameter_by_kind(trigger, ICAL_TZID_PARAMETER);
  }
  // Each rule's COUNT goes down by the members before the next occurrence, the anchor included.
  std::vector<icalproperty*> copyRules = propertiesOf(copy, ICAL_RRULE_PROPERTY);
  for (size_t i = 0; i < runs.size() && i < copyRules.size(); ++i) {
    if (runs[i].count == 0) continue;
    const int before = 1 + static_cast<int>(std::count_if(
                               runs[i].members.begin(), runs[i].members.end(),
                               [&](const icaltimetype& w) { return compareWall(w, *next) < 0; }));
    if (runs[i].count - before <= 0) {
      icalcomponent_remove_property(copy, copyRules[i]);
      icalproperty_free(copyRules[i]);
      continue;
    }
    icalrecurrencetype rule = icalproperty_get_rrule(copyRules[i]);
    rule.count = runs[i].count - before;
    icalproperty_set_rrule(copyRules[i], rule);
  }
  char occurrence[32];
  std::snprintf(occurrence, sizeof occurrence, "%04d%02d%02dT%02d%02d%02d", next->year, next->month,
                next->day, next->hour, next->minute, next->second);
  const char* uid = icalcomponent_get_uid(todo);
  icalcomponent_set_uid(copy, occurrenceUid(uid ? uid : "", occurrence).c_str());
  removeAll(copy, ICAL_COMPLETED_PROPERTY);
  removeAll(copy, ICAL_STATUS_PROPERTY);
  icalcomponent_add_property(copy, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
  if (icalcomponent_get_first_property(copy, ICAL_PERCENTCOMPLETE_PROPERTY) != nullptr) {
    removeAll(copy, ICAL_PERCENTCOMPLETE_PROPERTY);
    icalcomponent_add_property(copy, icalproperty_new_percentcomplete(0));
  }
  const int64_t stamp = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  removeAll(copy, ICAL_DTSTAMP_PROPERTY);
  removeAll(copy, ICAL_LASTMODIFIED_PROPERTY);
  icalcomponent_add_property(copy, icalproperty_new_dtstamp(utcTime(stamp)));
  icalcomponent_add_property(copy, icalproperty_new_lastmodified(utcTime(stamp)));
  char* text = icalcomponent_as_ical_string_r(copy);
  split->next = std::string(text);
  icalmemory_free_buffer(text);
  icalcomponent_free(copy);

  removeAll(todo, ICAL_RRULE_PROPERTY);
  removeAll(todo, ICAL_RDATE_PROPERTY);
  removeAll(todo, ICAL_EXDATE_PROPERTY);
  return true;
}

}  // namespace reminders::eds
