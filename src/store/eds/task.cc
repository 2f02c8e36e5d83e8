#include "store/eds/task.h"

#include "ical/ical_time.h"
#include "store/eds/ical_values.h"
#include "time/civil.h"
#include "time/system_zone.h"

namespace reminders::eds {
namespace {

Instant fromUnixSeconds(int64_t seconds) { return Instant(std::chrono::seconds(seconds)); }

// The zone of a TZID: its IANA name or the resolver's name, else the TZID itself, which names
// no zone the calendar knows (the day and wall time are still shown).
std::string zoneFor(const std::string& tzid, const ZoneResolver& zones) {
  if (auto name = zones(tzid)) return *name;
  return tzid;
}

// The instant a date value names, with the TZID of its property; nothing when its zone is
// unknown. A floating time and a day count in the process's zone.
std::optional<Instant> instantOf(const icaltimetype& t, const std::optional<std::string>& tzid,
                                 const ZoneResolver& zones) {
  if (icaltime_is_null_time(t)) return std::nullopt;
  if (icaltime_is_utc(t)) return fromUnixSeconds(localSeconds(t));
  std::shared_ptr<const Zone> zone = processZone();
  if (tzid && !t.is_date) {
    zone = zoneForComponents(zoneFor(*tzid, zones));
    if (!zone) return std::nullopt;
  }
  return fromUnixSeconds(zone->utcFromLocal(localSeconds(t)));
}

std::optional<DateComponents> componentsOf(icalproperty* p, const ZoneResolver& zones) {
  const icaltimetype t = timeOf(p);
  if (icaltime_is_null_time(t)) return std::nullopt;
  DateComponents c;
  c.year = t.year;
  c.month = t.month;
  c.day = t.day;
  if (t.is_date) return c;
  if (icaltime_is_utc(t)) {
    // An instant, shown as the process's zone shows it.
    const std::shared_ptr<const Zone> zone = processZone();
    const int64_t utc = localSeconds(t);
    const auto [days, rest] = floorDivide(utc + zone->offsetAt(utc), 86400);
    const CivilDay day = civilFromDays(days);
    c.year = day.year;
    c.month = day.month;
    c.day = day.day;
    c.hour = rest / 3600;
    c.minute = rest / 60 % 60;
    c.second = rest % 60;
    c.timeZone = zone->id();
    return c;
  }
  c.hour = t.hour;
  c.minute = t.minute;
  c.second = t.second;
  if (const auto tzid = tzidOf(p)) c.timeZone = zoneFor(*tzid, zones);
  return c;
}

std::optional<Instant> alarmInstant(icalcomponent* alarm, const ZoneResolver& zones) {
  if (isLocationAlarm(alarm)) return std::nullopt;
  icalproperty* trigger = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
  if (trigger == nullptr) return std::nullopt;
  const icaltriggertype value = icalproperty_get_trigger(trigger);
  return instantOf(value.time, tzidOf(trigger), zones);
}

icaltimetype utcTimeOf(Instant at) {
  return utcTime(std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count());
}

bool inRange(int64_t v, int64_t lo, int64_t hi) { return isDefined(v) && v >= lo && v <= hi; }

// A due or start as the value of its line and the TZID it needs, if any.
struct Written {
  icaltimetype time;
  std::optional<std::string> tzid;
};

// `wasUtc`: the line was in UTC form; `oldTzid`: its TZID as written, kept when it names the
// zone the components are in (a prefixed or Windows name, or one the list defines), so that the
// line names the zone as it did, and as the task's other lines and VTIMEZONEs do.
std::optional<Written> written(const DateComponents& c, bool wasUtc,
                               const std::optional<std::string>& oldTzid) {
  if (!inRange(c.year, 1, 9999) || !inRange(c.month, 1, 12) ||
      !inRange(c.day, 1, daysInMonth(c.year, c.month))) {
    return std::nullopt;
  }
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(c.year);
  t.month = static_cast<int>(c.month);
  t.day = static_cast<int>(c.day);
  if (!isDefined(c.hour)) {
    t.is_date = 1;
    return Written{t, std::nullopt};
  }
  const int64_t minute = isDefined(c.minute) ? c.minute : 0;
  const int64_t second = isDefined(c.second) ? c.second : 0;
  if (!inRange(c.hour, 0, 23) || !inRange(minute, 0, 59) || !inRange(second, 0, 59)) {
    return std::nullopt;
  }
  t.hour = static_cast<int>(c.hour);
  t.minute = static_cast<int>(minute);
  t.second = static_cast<int>(second);
  if (!c.timeZone) return Written{t, std::nullopt};
  if (*c.timeZone == "UTC") {
    // A line that named UTC by its TZID keeps it: in UTC form it would be read as an instant,
    // shown in the process's zone, on another day west or east of UTC.
    if (oldTzid && zoneNameOfTzid(*oldTzid) == "UTC") return Written{t, *oldTzid};
    t.zone = icaltimezone_get_utc_timezone();
    return Written{t, std::nullopt};
  }
  const std::shared_ptr<const Zone> process = processZone();
  // Components in the process's zone stand for a UTC line read into it; a process zone without
  // a name in the tz database (a POSIX rule in TZ) can only be written as the instant too.
  if (ical::writtenAsInstant(c, wasUtc)) {
    const int64_t utc = process->utcFromLocal(localSeconds(t));
    return Written{utcTime(utc), std::nullopt};
  }
  if (!zoneForComponents(*c.timeZone)) return std::nullopt;
  if (oldTzid && (*oldTzid == *c.timeZone || zoneNameOfTzid(*oldTzid) == *c.timeZone)) {
    return Written{t, *oldTzid};
  }
  return Written{t, *c.timeZone};
}

Outcome setDate(icalcomponent* todo, icalproperty_kind kind,
                const std::optional<DateComponents>& components) {
  const bool wasUtc = dateIsUtc(todo, kind);
  if (!components) {
    removeAll(todo, kind);
    return Outcome();
  }
  icalproperty* old = icalcomponent_get_first_property(todo, kind);
  const auto w = written(*components, wasUtc, old != nullptr ? tzidOf(old) : std::nullopt);
  if (!w) return Outcome::error("The date cannot be written to the desktop's task store.");
  removeAll(todo, kind);
  icalproperty* p =
      kind == ICAL_DUE_PROPERTY ? icalproperty_new_due(w->time) : icalproperty_new_dtstart(w->time);
  if (w->time.is_date) icalproperty_add_parameter(p, icalparameter_new_value(ICAL_VALUE_DATE));
  if (w->tzid) icalproperty_add_parameter(p, icalparameter_new_tzid(w->tzid->c_str()));
  icalcomponent_add_property(todo, p);
  // A VTODO has a DUE or a DURATION, not both.
  if (kind == ICAL_DUE_PROPERTY) removeAll(todo, ICAL_DURATION_PROPERTY);
  return Outcome();
}

}  // namespace

ical::StatusWord firstStatus(icalcomponent* todo) {
  if (icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY) == nullptr) {
    return ical::StatusWord::kNone;
  }
  switch (icalcomponent_get_status(todo)) {
    case ICAL_STATUS_COMPLETED:
      return ical::StatusWord::kCompleted;
    case ICAL_STATUS_CANCELLED:
      return ical::StatusWord::kCancelled;
    default:
      return ical::StatusWord::kOther;
  }
}

ical::TodoState stateOf(icalcomponent* todo) {
  return ical::todoState(firstStatus(todo), icalcomponent_get_first_property(
                                                todo, ICAL_COMPLETED_PROPERTY) != nullptr);
}

bool dateIsUtc(icalcomponent* todo, icalproperty_kind kind) {
  icalproperty* p = icalcomponent_get_first_property(todo, kind);
  return p != nullptr && icaltime_is_utc(timeOf(p)) && !tzidOf(p);
}

TaskFields readTask(icalcomponent* todo, const ZoneResolver& zones) {
  TaskFields f;
  if (const char* uid = icalcomponent_get_uid(todo)) f.uid = uid;
  if (icalproperty* p = icalcomponent_get_first_property(todo, ICAL_SUMMARY_PROPERTY)) {
    if (const char* s = icalproperty_get_summary(p)) f.summary = s;
  }
  f.detached = icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY) != nullptr;
  const ical::TodoState state = stateOf(todo);
  f.completed = state.completed;
  f.cancelled = state.cancelled;
  icalproperty* completed = icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY);
  f.ownState = ical::ownsState(firstStatus(todo), completed != nullptr);
  if (completed != nullptr) f.completion = instantOf(timeOf(completed), tzidOf(completed), zones);
  icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  icalproperty* start = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
  if (due != nullptr) f.due = componentsOf(due, zones);
  if (start != nullptr) f.start = componentsOf(start, zones);
  f.ownDates = due != nullptr || start != nullptr;
  for (icalcomponent* a = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT);
       a != nullptr; a = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT)) {
    f.alarms.push_back(alarmInstant(a, zones));
  }
  return f;
}

Outcome applyChange(icalcomponent* todo, const TaskChange& change) {
  if (change.setDue) {
    if (Outcome set = setDate(todo, ICAL_DUE_PROPERTY, change.due); !set.ok()) return set;
  }
  if (change.setStart) {
    if (Outcome set = setDate(todo, ICAL_DTSTART_PROPERTY, change.start); !set.ok()) return set;
  }
  if (!change.alarmTriggers.empty()) {
    std::vector<icalcomponent*> alarms;
    for (icalcomponent* a = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT);
         a != nullptr; a = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT)) {
      alarms.push_back(a);
    }
    for (const auto& [index, at] : change.alarmTriggers) {
      if (index >= alarms.size()) continue;
      removeAll(alarms[index], ICAL_TRIGGER_PROPERTY);
      icaltriggertype trigger{};
      trigger.time = utcTimeOf(at);
      trigger.duration = icaldurationtype_null_duration();
      icalproperty* p = icalproperty_new_trigger(trigger);
      icalproperty_add_parameter(p, icalparameter_new_value(ICAL_VALUE_DATETIME));
      icalcomponent_add_property(alarms[index], p);
    }
  }
  if (change.completed) writeLines(todo, ical::stateLines(*change.completed, change.now));
  removeAll(todo, ICAL_DTSTAMP_PROPERTY);
  removeAll(todo, ICAL_LASTMODIFIED_PROPERTY);
  icalcomponent_add_property(todo, icalproperty_new_dtstamp(utcTimeOf(change.now)));
  icalcomponent_add_property(todo, icalproperty_new_lastmodified(utcTimeOf(change.now)));
  return Outcome();
}

}  // namespace reminders::eds
