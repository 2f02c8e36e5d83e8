#include "store/vdir/item_reader.h"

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
  bool alarmAtPlace = false;  // the VALARM fires on arriving at or leaving a place
  std::optional<Instant> alarmTrigger;
  int ordinal = -1;  // of the VTODO being read among the file's VTODOs
  // The zones of kOwnZone dates of the file's VTODOs, which its VTIMEZONEs must define.
  std::vector<uint16_t> ownZones;
  // A completion or an absolute trigger in a zone of the file's own, whose instant only the
  // file's VTIMEZONE gives: read once the whole file has been seen, since that may follow.
  struct Pending {
    StoredDate date;
    int todo;   // the ordinal of its VTODO
    int alarm;  // the index of its VALARM in that VTODO, -1 for COMPLETED
  };
  std::vector<Pending> pending;
};

// A VTIMEZONE of the file: its TZID (escapes resolved) and where its text is.
struct DefinedZone {
  std::string tzid;
  size_t begin = 0;
  size_t end = 0;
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
    f.completed = true;
    if (date->form == StoredDate::Form::kOwnZone) {
      todo.pending.push_back({*date, todo.ordinal, -1});
      return true;
    }
    const auto instant = toInstant(*date);
    if (!instant) return false;
    if (!f.completion) f.completion = instant;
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
  if (nameIs(line.name, "X-APPLE-PROXIMITY")) todo.alarmAtPlace = true;
  if (!nameIs(line.name, "TRIGGER") || todo.alarmHasTrigger) return true;
  todo.alarmHasTrigger = true;
  const auto type = paramValue(line.params, "VALUE");
  if (!type || !nameIs(*type, "DATE-TIME")) return true;
  const auto date = parseDateValue(line.value, line.params, false);
  if (!date) return false;
  if (date->form == StoredDate::Form::kOwnZone) {
    // This alarm's index: it joins the list at its END.
    const int index = static_cast<int>(todo.fields.alarms.size());
    todo.pending.push_back({*date, todo.ordinal, index});
    return true;
  }
  todo.alarmTrigger = toInstant(*date);
  return todo.alarmTrigger.has_value();
}

// Whether every date in a zone of the file's own has that zone's definition, and the instants
// of completions and triggers from it. `masterTodo` is the ordinal of the reminder's VTODO,
// whose `fields` take those instants.
bool resolveOwnZones(std::string_view bytes, const std::vector<DefinedZone>& zones,
                     const Todo& todo, int masterTodo, ReminderFields& fields) {
  auto definition = [&](uint16_t zone) -> const DefinedZone* {
    const std::string& name = zoneName(zone);
    for (const DefinedZone& z : zones) {
      if (z.tzid == name) return &z;
    }
    return nullptr;
  };
  for (const uint16_t zone : todo.ownZones) {
    if (!definition(zone)) return false;
  }
  for (const Todo::Pending& p : todo.pending) {
    const DefinedZone* z = definition(p.date.zone);
    if (!z) return false;
    const auto instant = instantInOwnZone(p.date, bytes.substr(z->begin, z->end - z->begin));
    if (!instant) return false;
    if (p.todo != masterTodo) continue;
    if (p.alarm < 0) {
      if (!fields.completion) fields.completion = instant;
    } else if (static_cast<size_t>(p.alarm) < fields.alarms.size()) {
      fields.alarms[p.alarm] = instant;
    }
  }
  return true;
}

}  // namespace

ItemKind readItem(std::string_view bytes, ReminderFields& fields) {
  thread_local std::vector<Level> stack;
  thread_local Todo todo;
  thread_local std::vector<DefinedZone> definedZones;
  todo.ownZones.clear();
  todo.pending.clear();
  todo.ordinal = -1;
  definedZones.clear();
  int masterTodo = -1;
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
        ++todo.ordinal;
      } else if (depth == 1 && nameIs(line.value, "VTIMEZONE")) {
        kind = Component::kTimezone;
        definedZones.push_back({"", line.begin, line.end});
      } else if (depth == 1 && nameIs(line.value, "VEVENT")) {
        kind = Component::kEvent;
        anyEvent = true;
      } else if (depth == 2 && stack[1].kind == Component::kTodo && nameIs(line.value, "VALARM")) {
        kind = Component::kAlarm;
        todo.alarmHasTrigger = false;
        todo.alarmAtPlace = false;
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
        if (++masters == 1) {
          std::swap(fields, todo.fields);
          masterTodo = todo.ordinal;
        }
      } else if (top.kind == Component::kAlarm) {
        // A location alarm's TRIGGER holds a placeholder date, not the instant it fires at.
        if (todo.alarmAtPlace) {
          todo.alarmTrigger.reset();
          const int index = static_cast<int>(todo.fields.alarms.size());
          std::erase_if(todo.pending, [&](const Todo::Pending& p) {
            return p.todo == todo.ordinal && p.alarm == index;
          });
        }
        todo.fields.alarms.push_back(todo.alarmTrigger);
      } else if (top.kind == Component::kTimezone) {
        definedZones.back().end = line.end;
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
      definedZones.back().tzid = unescapeText(line.value);
    }
  }
  if (reader.failed() || !calendarClosed) return ItemKind::kUnusable;
  // A TZID that names no known zone is usable only with the file's own definition of it.
  if ((!todo.ownZones.empty() || !todo.pending.empty()) &&
      !resolveOwnZones(bytes, definedZones, todo, masterTodo, fields)) {
    return ItemKind::kUnusable;
  }
  if (anyTodo) return masters == 1 ? ItemKind::kReminder : ItemKind::kUnusable;
  return anyEvent ? ItemKind::kEvent : ItemKind::kUnusable;
}

}  // namespace reminders::vdir
