#include "store/eds/series.h"

#include <deque>
#include <vector>

#include "ical/content_lines.h"
#include "ical/ical_time.h"
#include "ical/occurrence.h"
#include "store/eds/ical_values.h"

namespace reminders::eds {
namespace {

using ical::DateText;
using ical::Occurrence;
using ical::SeriesLines;
using ical::StoredDate;
using ical::WallClock;

// The parameters and value of properties as written, kept for the views SeriesLines holds.
class PropertyTexts {
 public:
  // Nothing when libical writes the property in a form the reader refuses.
  std::optional<DateText> of(icalproperty* p) {
    char* text = icalproperty_as_ical_string_r(p);
    if (text == nullptr) return std::nullopt;
    ical::LineReader reader(text);
    ical::ContentLine line;
    std::optional<DateText> out;
    if (reader.next(line)) {
      const std::string& params = kept_.emplace_back(line.params);
      const std::string& value = kept_.emplace_back(line.value);
      out = DateText{params, value};
    }
    icalmemory_free_buffer(text);
    return out;
  }

 private:
  std::deque<std::string> kept_;
};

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
    if (icaltime_is_null_time(icalproperty_get_trigger(trigger).time)) continue;
    out.push_back(trigger);
  }
  return out;
}

// What becomes of the properties of one kind in a copy of a component: the i-th (in order) keeps
// its place with the value values[i], or goes when that is absent; a value the same as written
// (written[i]) is not rewritten, and those beyond `values` stay as they are. Without `values`,
// every one goes.
struct KindValues {
  icalproperty_kind kind;
  const char* name = nullptr;
  const std::vector<std::optional<std::string>>* values = nullptr;
  const std::vector<DateText>* written = nullptr;
};

// A copy of `c` with the properties of the kinds in `kinds` as each says, made property by
// property: libical looks for a property it removes through the whole list of the component's
// properties, so removing the EXDATEs of a series of many one by one would cost their number
// squared.
icalcomponent* copyWith(icalcomponent* c, const std::vector<KindValues>& kinds) {
  icalcomponent* out = icalcomponent_new(icalcomponent_isa(c));
  std::vector<size_t> seen(kinds.size(), 0);
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_ANY_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(c, ICAL_ANY_PROPERTY)) {
    size_t k = 0;
    while (k < kinds.size() && kinds[k].kind != icalproperty_isa(p)) ++k;
    if (k == kinds.size()) {
      icalcomponent_add_property(out, icalproperty_new_clone(p));
      continue;
    }
    const KindValues& kind = kinds[k];
    const size_t i = seen[k]++;
    if (kind.values == nullptr) continue;
    const std::vector<std::optional<std::string>>& values = *kind.values;
    if (i >= values.size() || (values[i] && *values[i] == (*kind.written)[i].value)) {
      icalcomponent_add_property(out, icalproperty_new_clone(p));
      continue;
    }
    if (!values[i]) continue;
    const std::string text =
        std::string(kind.name) + std::string((*kind.written)[i].params) + ":" + *values[i];
    if (icalproperty* q = icalproperty_new_from_string(text.c_str())) {
      icalcomponent_add_property(out, q);
    }
  }
  for (icalcomponent* sub = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT);
       sub != nullptr; sub = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
    icalcomponent_add_component(out, icalcomponent_new_clone(sub));
  }
  return out;
}

// The iCalendar text of a component.
std::string textOf(icalcomponent* c) {
  char* text = icalcomponent_as_ical_string_r(c);
  std::string out = text != nullptr ? text : "";
  icalmemory_free_buffer(text);
  return out;
}

// Whether an exception completes or cancels its occurrence, as the local store's reader takes
// it: its first STATUS, or a COMPLETED date.
bool isDone(icalcomponent* exception) {
  const icalproperty_status status = icalcomponent_get_status(exception);
  return status == ICAL_STATUS_COMPLETED || status == ICAL_STATUS_CANCELLED ||
         icalcomponent_get_first_property(exception, ICAL_COMPLETED_PROPERTY) != nullptr;
}

// The date a property holds as the shared computation reads it, from its text as libical writes
// it; nothing when it cannot be read.
std::optional<StoredDate> storedDateOf(icalproperty* p, PropertyTexts& texts) {
  if (p == nullptr) return std::nullopt;
  const auto t = texts.of(p);
  if (!t) return std::nullopt;
  return ical::parseDateValue(t->value, t->params, ical::DateForms::kDateOrDateTime);
}

}  // namespace

bool splitSeries(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions, Instant now,
                 const std::map<std::string, std::string>& ownZones,
                 std::optional<SeriesSplit>& split, std::string& why) {
  split.reset();
  const std::vector<icalproperty*> rules = propertiesOf(todo, ICAL_RRULE_PROPERTY);
  const std::vector<icalproperty*> rdates = propertiesOf(todo, ICAL_RDATE_PROPERTY);
  const std::vector<icalproperty*> exdates = propertiesOf(todo, ICAL_EXDATE_PROPERTY);
  icalproperty* startLine = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
  icalproperty* dueLine = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  icalproperty* anchorLine = startLine ? startLine : dueLine;
  if ((rules.empty() && rdates.empty()) || anchorLine == nullptr) return true;
  why = "The task repeats by a rule the helper cannot follow, so it was not closed.";

  // The series as the shared computation reads it, from the properties as libical writes them.
  PropertyTexts texts;
  SeriesLines lines;
  std::map<std::string, std::string_view> zones(ownZones.begin(), ownZones.end());
  lines.zones = &zones;
  const auto anchor = texts.of(anchorLine);
  if (!anchor) return false;
  lines.anchor = *anchor;
  if (startLine && dueLine) {
    lines.due = texts.of(dueLine);
    if (!lines.due) return false;
  }
  for (icalproperty* p : rules) {
    const auto t = texts.of(p);
    if (!t) return false;
    lines.rules.push_back(t->value);
  }
  for (icalproperty* p : rdates) {
    const auto t = texts.of(p);
    if (!t) return false;
    lines.rdates.push_back(*t);
  }
  for (icalproperty* p : exdates) {
    const auto t = texts.of(p);
    if (!t) return false;
    lines.exdates.push_back(*t);
  }
  for (icalcomponent* e : exceptions) {
    icalproperty* id = icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY);
    const auto t = id != nullptr ? texts.of(id) : std::nullopt;
    if (!t) return false;
    lines.recurrenceIds.push_back(*t);
    lines.doneExceptions.push_back(isDone(e));
  }
  const std::vector<icalproperty*> triggers = absoluteTriggers(todo);
  for (icalproperty* p : triggers) {
    const auto t = texts.of(p);
    if (!t) return false;
    lines.alarmTriggers.push_back(*t);
  }
  std::optional<Occurrence> next;
  if (!ical::nextOccurrence(lines, next)) return false;
  why.clear();
  split = SeriesSplit{};
  if (next) {
    std::vector<DateText> ruleTexts;
    for (std::string_view v : lines.rules) ruleTexts.push_back(DateText{"", v});
    icalcomponent* copy =
        copyWith(todo, {{ICAL_RRULE_PROPERTY, "RRULE", &next->rules, &ruleTexts},
                        {ICAL_RDATE_PROPERTY, "RDATE", &next->rdates, &lines.rdates},
                        {ICAL_EXDATE_PROPERTY, "EXDATE", &next->exdates, &lines.exdates}});
    setClock(icalcomponent_get_first_property(copy, icalproperty_isa(anchorLine)), next->start,
             next->startForm);
    if (next->due) {
      setClock(icalcomponent_get_first_property(copy, ICAL_DUE_PROPERTY), *next->due,
               next->dueForm);
    }
    const std::vector<icalproperty*> copyTriggers = absoluteTriggers(copy);
    for (size_t i = 0; i < copyTriggers.size() && i < next->alarmTriggers.size(); ++i) {
      icaltriggertype moved{};
      moved.time = utcTime(std::chrono::floor<std::chrono::seconds>(next->alarmTriggers[i])
                               .time_since_epoch()
                               .count());
      moved.duration = icaldurationtype_null_duration();
      icalproperty_set_trigger(copyTriggers[i], moved);
      icalproperty_remove_parameter_by_kind(copyTriggers[i], ICAL_TZID_PARAMETER);
    }
    const char* uid = icalcomponent_get_uid(todo);
    split->nextUid =
        ical::occurrenceUid(uid ? uid : "", ical::formatClock(next->start, next->startForm), 0);
    icalcomponent_set_uid(copy, split->nextUid.c_str());
    removeAll(copy, ICAL_COMPLETED_PROPERTY);
    removeAll(copy, ICAL_STATUS_PROPERTY);
    icalcomponent_add_property(copy, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
    if (icalcomponent_get_first_property(copy, ICAL_PERCENTCOMPLETE_PROPERTY) != nullptr) {
      removeAll(copy, ICAL_PERCENTCOMPLETE_PROPERTY);
      icalcomponent_add_property(copy, icalproperty_new_percentcomplete(0));
    }
    const icaltimetype stamp =
        utcTime(std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count());
    removeAll(copy, ICAL_DTSTAMP_PROPERTY);
    removeAll(copy, ICAL_LASTMODIFIED_PROPERTY);
    icalcomponent_add_property(copy, icalproperty_new_dtstamp(stamp));
    icalcomponent_add_property(copy, icalproperty_new_lastmodified(stamp));
    if (icalcomponent_get_first_property(copy, ICAL_CREATED_PROPERTY) != nullptr) {
      removeAll(copy, ICAL_CREATED_PROPERTY);
      icalcomponent_add_property(copy, icalproperty_new_created(stamp));
    }
    split->next = textOf(copy);
    icalcomponent_free(copy);
    // The exceptions for later occurrences go on with the series, under its new UID.
    for (size_t i = 0; i < exceptions.size() && i < next->later.size(); ++i) {
      if (!next->later[i]) continue;
      icalcomponent* moved = icalcomponent_new_clone(exceptions[i]);
      icalcomponent_set_uid(moved, split->nextUid.c_str());
      split->nextExceptions.push_back(textOf(moved));
      icalcomponent_free(moved);
      split->movedIds.push_back(recurrenceIdOf(exceptions[i]));
    }
    // The closed occurrence no longer repeats; without a next one the task simply completes.
    icalcomponent* closed =
        copyWith(todo, {{ICAL_RRULE_PROPERTY}, {ICAL_RDATE_PROPERTY}, {ICAL_EXDATE_PROPERTY}});
    split->closed = textOf(closed);
    icalcomponent_free(closed);
  }
  return true;
}

int currentException(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions) {
  icalproperty* anchorLine = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
  if (anchorLine == nullptr) anchorLine = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  PropertyTexts texts;
  const std::optional<StoredDate> anchor = storedDateOf(anchorLine, texts);
  if (!anchor) return -1;
  for (size_t i = 0; i < exceptions.size(); ++i) {
    const std::optional<StoredDate> id = storedDateOf(
        icalcomponent_get_first_property(exceptions[i], ICAL_RECURRENCEID_PROPERTY), texts);
    if (id && ical::namesOccurrence(*id, *anchor)) return static_cast<int>(i);
  }
  return -1;
}

std::string recurrenceIdOf(icalcomponent* exception) {
  icalproperty* p = icalcomponent_get_first_property(exception, ICAL_RECURRENCEID_PROPERTY);
  const icaltimetype t = p != nullptr ? icalproperty_get_recurrenceid(p) : icaltime_null_time();
  // EDS's own name for a RECURRENCE-ID it cannot read.
  if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t)) return "0";
  char* text = icaltime_as_ical_string_r(t);
  std::string out = text != nullptr ? text : "0";
  icalmemory_free_buffer(text);
  return out;
}

}  // namespace reminders::eds
