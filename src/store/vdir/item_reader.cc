#include "store/vdir/item_reader.h"

#include <algorithm>

#include "store/vdir/content_lines.h"

namespace reminders::vdir {
namespace {

enum class Component { kCalendar, kTimezone, kTodo, kEvent, kAlarm, kOther };

constexpr size_t kMaxDepth = 32;

struct Level {
  Component kind;
  std::string name;
};

// The fields of the VTODO being read, before it is known whether it is the master.
struct Todo {
  ReminderFields fields;
  bool hasRecurrenceId = false;
  bool hasStatus = false;
  bool inAlarm = false;
  bool alarmHasTrigger = false;
  std::optional<Instant> alarmTrigger;
  // The zones of kOwnZone dates of the file's VTODOs, which its VTIMEZONEs must define.
  std::vector<uint16_t> ownZones;
};

// Keeps a date whose TZID names no zone this system knows for the check against the file's
// VTIMEZONEs.
void noteOwnZone(const StoredDate& date, Todo& todo) {
  if (date.form == StoredDate::Form::kOwnZone) todo.ownZones.push_back(date.zone);
}

// Reads one VTODO property. Returns false when its value makes the file unusable.
bool readTodoProperty(const ContentLine& line, Todo& todo) {
  ReminderFields& f = todo.fields;
  if (nameIs(line.name, "SUMMARY")) {
    if (!f.summary) f.summary = unescapeText(line.value);
    return true;
  }
  if (nameIs(line.name, "STATUS")) {
    if (!todo.hasStatus && nameIs(line.value, "COMPLETED")) f.completed = true;
    if (!todo.hasStatus && nameIs(line.value, "CANCELLED")) f.cancelled = true;
    todo.hasStatus = true;
    return true;
  }
  if (nameIs(line.name, "COMPLETED")) {
    const auto date = parseDateValue(line.value, line.params, false);
    if (!date) return false;
    const auto instant = toInstant(*date);
    if (!instant) return false;
    if (!f.completion) f.completion = instant;
    f.completed = true;
    return true;
  }
  if (nameIs(line.name, "DUE") || nameIs(line.name, "DTSTART")) {
    const auto date = parseDateValue(line.value, line.params, true);
    if (!date) return false;
    noteOwnZone(*date, todo);
    auto& slot = nameIs(line.name, "DUE") ? f.due : f.start;
    if (!slot) slot = date;
    return true;
  }
  if (nameIs(line.name, "RECURRENCE-ID")) {
    const auto date = parseDateValue(line.value, line.params, true);
    if (!date) return false;
    noteOwnZone(*date, todo);
    todo.hasRecurrenceId = true;
  }
  return true;
}

bool readAlarmProperty(const ContentLine& line, Todo& todo) {
  if (!nameIs(line.name, "TRIGGER") || todo.alarmHasTrigger) return true;
  todo.alarmHasTrigger = true;
  const auto type = paramValue(line.params, "VALUE");
  if (!type || !nameIs(*type, "DATE-TIME")) return true;
  const auto date = parseDateValue(line.value, line.params, false);
  if (!date) return false;
  todo.alarmTrigger = toInstant(*date);
  return todo.alarmTrigger.has_value();
}

}  // namespace

ItemKind readItem(std::string_view bytes, ReminderFields& fields) {
  thread_local std::vector<Level> stack;
  thread_local Todo todo;
  thread_local std::vector<std::string> definedZones;
  todo.ownZones.clear();
  definedZones.clear();
  size_t depth = 0;
  bool calendarSeen = false;
  bool calendarClosed = false;
  bool anyTodo = false;
  bool anyEvent = false;
  int masters = 0;

  LineReader reader(bytes);
  ContentLine line;
  while (reader.next(line)) {
    if (calendarClosed) return ItemKind::kUnusable;
    if (nameIs(line.name, "BEGIN")) {
      if (!isName(line.value) || depth == kMaxDepth) return ItemKind::kUnusable;
      Component kind = Component::kOther;
      if (depth == 0) {
        if (calendarSeen || !nameIs(line.value, "VCALENDAR")) return ItemKind::kUnusable;
        calendarSeen = true;
        kind = Component::kCalendar;
      } else if (depth == 1 && nameIs(line.value, "VTODO")) {
        kind = Component::kTodo;
        anyTodo = true;
        todo.fields.summary.reset();
        todo.fields.completed = false;
        todo.fields.cancelled = false;
        todo.fields.completion.reset();
        todo.fields.due.reset();
        todo.fields.start.reset();
        todo.fields.alarms.clear();
        todo.hasRecurrenceId = false;
        todo.hasStatus = false;
      } else if (depth == 1 && nameIs(line.value, "VTIMEZONE")) {
        kind = Component::kTimezone;
      } else if (depth == 1 && nameIs(line.value, "VEVENT")) {
        kind = Component::kEvent;
        anyEvent = true;
      } else if (depth == 2 && stack[1].kind == Component::kTodo && nameIs(line.value, "VALARM")) {
        kind = Component::kAlarm;
        todo.alarmHasTrigger = false;
        todo.alarmTrigger.reset();
      }
      if (stack.size() <= depth) stack.resize(depth + 1);
      stack[depth].kind = kind;
      stack[depth].name.assign(line.value);
      ++depth;
      continue;
    }
    if (nameIs(line.name, "END")) {
      if (depth == 0) return ItemKind::kUnusable;
      Level& top = stack[depth - 1];
      if (!sameName(line.value, top.name)) return ItemKind::kUnusable;
      if (top.kind == Component::kTodo && !todo.hasRecurrenceId) {
        if (++masters == 1) std::swap(fields, todo.fields);
      } else if (top.kind == Component::kAlarm) {
        todo.fields.alarms.push_back(todo.alarmTrigger);
      } else if (top.kind == Component::kCalendar) {
        calendarClosed = true;
      }
      --depth;
      continue;
    }
    if (depth == 0) return ItemKind::kUnusable;
    const Component kind = stack[depth - 1].kind;
    if (kind == Component::kTodo && !readTodoProperty(line, todo)) return ItemKind::kUnusable;
    if (kind == Component::kAlarm && !readAlarmProperty(line, todo)) return ItemKind::kUnusable;
    if (kind == Component::kTimezone && nameIs(line.name, "TZID")) {
      // A TZID parameter names the zone by the property's text: "A, B" for "TZID:A\, B".
      definedZones.push_back(unescapeText(line.value));
    }
  }
  if (reader.failed() || !calendarClosed) return ItemKind::kUnusable;
  // A TZID that names no known zone is usable only with the file's own definition of it.
  for (const uint16_t zone : todo.ownZones) {
    const std::string& name = zoneName(zone);
    if (std::find(definedZones.begin(), definedZones.end(), name) == definedZones.end()) {
      return ItemKind::kUnusable;
    }
  }
  if (anyTodo) return masters == 1 ? ItemKind::kReminder : ItemKind::kUnusable;
  return anyEvent ? ItemKind::kEvent : ItemKind::kUnusable;
}

}  // namespace reminders::vdir
