/*
 * Turns a repeating task's libical component into the plain texts that the shared recurrence code
 * works on, and turns that code's answer back into a component. readSeries collects the lines of
 * the rules, dates, exceptions and absolute alarms, keeping each text at the same index as its
 * libical property. Those shared indexes let editValues pair a new value with the property it
 * replaces, in a map that editedCopy then applies while copying. occurrenceCopy joins these steps
 * to build the task at another occurrence, leaving the one it was given unchanged.
 */
#include "store/eds/series_reading.h"

#include "ical/content_lines.h"
#include "ical/ical_time.h"
#include "store/eds/ical_values.h"
#include "store/eds/task.h"

namespace reminders::eds {

using ical::DateText;
using ical::Occurrence;
using ical::StoredDate;
using ical::WallClock;

// The returned DateText only views its params and value, so it must not outlive this
// PropertyTexts.
std::optional<DateText> PropertyTexts::of(icalproperty* p) {
  char* text = icalproperty_as_ical_string_r(p);
  if (text == nullptr) return std::nullopt;
  ical::LineReader reader(text);
  ical::ContentLine line;
  std::optional<DateText> out;
  if (reader.next(line)) {
    // libical's text is freed below, so both parts are copied into kept_. Earlier results point
    // into it too, so it must not move its elements as it grows.
    const std::string& params = kept_.emplace_back(line.params);
    const std::string& value = kept_.emplace_back(line.value);
    out = DateText{params, value};
  }
  icalmemory_free_buffer(text);
  return out;
}

namespace {

// Sets the date property `p` to the wall time `c` in the form `form`; its parameters stay.
void setClock(icalproperty* p, const WallClock& c, StoredDate::Form form) {
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(c.year);
  t.month = static_cast<int>(c.month);
  t.day = static_cast<int>(c.day);
  if (form == StoredDate::Form::kDate) {
    t.is_date = 1;
    icalproperty_set_value(p, icalvalue_new_date(t));
    return;
  }
  t.hour = static_cast<int>(c.hour);
  t.minute = static_cast<int>(c.minute);
  t.second = static_cast<int>(c.second);
  // Only UTC is marked on the value. For other date-times, the TZID parameter left on the
  // property, if any, still names the zone.
  if (form == StoredDate::Form::kUtc) t.zone = icaltimezone_get_utc_timezone();
  icalproperty_set_value(p, icalvalue_new_datetime(t));
}

// The absolute triggers of a VTODO's alarms (VALUE=DATE-TIME; location alarms left out), in order.
std::vector<icalproperty*> absoluteTriggers(icalcomponent* todo) {
  std::vector<icalproperty*> out;
  for (icalcomponent* a = icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT);
       a != nullptr; a = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT)) {
    if (isLocationAlarm(a)) continue;
    icalproperty* trigger = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
    if (trigger == nullptr) continue;
    // A trigger relative to the task's dates holds a duration and a null time; it moves along with
    // those dates, so it needs no change.
    if (icaltime_is_null_time(icalproperty_get_trigger(trigger).time)) continue;
    out.push_back(trigger);
  }
  return out;
}

}  // namespace

// `lines`, `values` and `written` run parallel, and `written` must be at least as long as `lines`.
// An absent value marks its line for removal, and an unchanged one makes no edit, so the line is
// later cloned as it is. The params are joined without a separator and so bring their own leading
// semicolon: RDATE, ";VALUE=DATE" and "20240105" give "RDATE;VALUE=DATE:20240105".
void editValues(PropertyEdits& edits, const std::vector<icalproperty*>& lines,
                const std::vector<std::optional<std::string>>& values,
                const std::vector<DateText>& written, const char* name) {
  for (size_t i = 0; i < lines.size() && i < values.size(); ++i) {
    if (values[i] && *values[i] == written[i].value) continue;
    if (!values[i]) {
      edits[lines[i]] = std::nullopt;
      continue;
    }
    edits[lines[i]] = std::string(name) + std::string(written[i].params) + ":" + *values[i];
  }
}

void editAway(PropertyEdits& edits, const std::vector<icalproperty*>& lines) {
  for (icalproperty* p : lines) edits[p] = std::nullopt;
}

// libical looks for a property it removes through the whole list of the component's properties,
// so removing the EXDATEs of a series of many one by one would cost their number squared.
icalcomponent* editedCopy(icalcomponent* c, const PropertyEdits& edits) {
  // The edits are keyed by pointer, so they must come from the properties of `c` itself, not of a
  // clone. The caller owns the result.
  icalcomponent* out = icalcomponent_new(icalcomponent_isa(c));
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
    const auto edit = edits.find(p);
    if (edit == edits.end()) {
      icalcomponent_add_property(out, icalproperty_new_clone(p));
      continue;
    }
    if (!edit->second) continue;
    if (icalproperty* q = icalproperty_new_from_string(edit->second->c_str())) {
      icalcomponent_add_property(out, q);
    }
  }
  // Alarms are cloned in their order, which occurrenceCopy relies on to match triggers by index.
  for (icalcomponent* sub = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT);
       sub != nullptr; sub = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
    icalcomponent_add_component(out, icalcomponent_new_clone(sub));
  }
  return out;
}

std::string textOf(icalcomponent* c) {
  char* text = icalcomponent_as_ical_string_r(c);
  std::string out = text != nullptr ? text : "";
  icalmemory_free_buffer(text);
  return out;
}

std::optional<StoredDate> storedDateOf(icalproperty* p, PropertyTexts& texts) {
  if (p == nullptr) return std::nullopt;
  const auto t = texts.of(p);
  if (!t) return std::nullopt;
  return ical::parseDateValue(t->value, t->params, ical::DateForms::kDateOrDateTime);
}

Reading readSeries(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions,
                   const std::map<std::string, std::string>& ownZones, SeriesOf& s) {
  s.rules = propertiesOf(todo, ICAL_RRULE_PROPERTY);
  s.rdates = propertiesOf(todo, ICAL_RDATE_PROPERTY);
  s.exdates = propertiesOf(todo, ICAL_EXDATE_PROPERTY);
  icalproperty* startLine = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
  icalproperty* dueLine = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  s.anchorLine = startLine ? startLine : dueLine;
  if ((s.rules.empty() && s.rdates.empty()) || s.anchorLine == nullptr) return Reading::kNoSeries;
  // The zone texts are views into `ownZones`, which must outlive `s`. The lines then point at the
  // map inside `s`, so `s` must stay where it is.
  s.zones = std::map<std::string, std::string_view>(ownZones.begin(), ownZones.end());
  s.lines.zones = &s.zones;
  const auto anchor = s.texts.of(s.anchorLine);
  if (!anchor) return Reading::kUnreadable;
  s.lines.anchor = *anchor;
  // With no DTSTART, the DUE is already the anchor and is not recorded a second time.
  if (startLine && dueLine) {
    s.lines.due = s.texts.of(dueLine);
    if (!s.lines.due) return Reading::kUnreadable;
  }
  for (icalproperty* p : s.rules) {
    const auto t = s.texts.of(p);
    if (!t) return Reading::kUnreadable;
    s.lines.rules.push_back(t->value);
  }
  for (auto [props, out] :
       {std::pair{&s.rdates, &s.lines.rdates}, {&s.exdates, &s.lines.exdates}}) {
    for (icalproperty* p : *props) {
      const auto t = s.texts.of(p);
      if (!t) return Reading::kUnreadable;
      out->push_back(*t);
    }
  }
  for (icalcomponent* e : exceptions) {
    icalproperty* id = icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY);
    const auto t = id != nullptr ? s.texts.of(id) : std::nullopt;
    // Skipping an exception here would shift the later ones, and callers use these indexes on
    // their own `exceptions`.
    if (!t) return Reading::kUnreadable;
    s.lines.recurrenceIds.push_back(*t);
    s.lines.doneExceptions.push_back(stateOf(e).done());
  }
  s.triggers = absoluteTriggers(todo);
  for (icalproperty* p : s.triggers) {
    const auto t = s.texts.of(p);
    if (!t) return Reading::kUnreadable;
    s.lines.alarmTriggers.push_back(*t);
  }
  return Reading::kRead;
}

icalcomponent* occurrenceCopy(icalcomponent* todo, const SeriesOf& s, const Occurrence& next) {
  std::vector<DateText> ruleTexts;
  for (std::string_view v : s.lines.rules) ruleTexts.push_back(DateText{"", v});
  PropertyEdits edits;
  editValues(edits, s.rules, next.rules, ruleTexts, "RRULE");
  editValues(edits, s.rdates, next.rdates, s.lines.rdates, "RDATE");
  editValues(edits, s.exdates, next.exdates, s.lines.exdates, "EXDATE");
  icalcomponent* copy = editedCopy(todo, edits);
  setClock(icalcomponent_get_first_property(copy, icalproperty_isa(s.anchorLine)), next.start,
           next.startForm);
  if (next.due) {
    setClock(icalcomponent_get_first_property(copy, ICAL_DUE_PROPERTY), *next.due, next.dueForm);
  }
  const std::vector<icalproperty*> copyTriggers = absoluteTriggers(copy);
  for (size_t i = 0; i < copyTriggers.size() && i < next.alarmTriggers.size(); ++i) {
    icaltriggertype moved{};
    // Flooring gives whole seconds and rounds down before 1970 too: -0.5 s becomes -1, where a
    // plain cast would give 0.
    moved.time = utcTime(
        std::chrono::floor<std::chrono::seconds>(next.alarmTriggers[i]).time_since_epoch().count());
    moved.duration = icaldurationtype_null_duration();
    icalproperty_set_trigger(copyTriggers[i], moved);
    // The trigger is now in UTC, and iCalendar does not allow a TZID on a UTC time.
    icalproperty_remove_parameter_by_kind(copyTriggers[i], ICAL_TZID_PARAMETER);
  }
  return copy;
}

}  // namespace reminders::eds
