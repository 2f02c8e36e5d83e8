#include "store/vdir/item_reader.h"

#include <memory>
#include <unordered_map>

#include "ical/override.h"
#include "ical/series_close.h"
#include "ical/todo_state.h"
#include "store/vdir/components.h"
#include "store/vdir/ical.h"
#include "store/vdir/override.h"
#include "store/vdir/series_split.h"

namespace reminders::vdir {
namespace {

// The fields of the VTODO being read, before it is known whether it is the master.
struct Todo {
  ReminderFields fields;
  std::optional<StoredDate> recurrenceId;  // its first RECURRENCE-ID
  bool hasDates = false;                   // a DUE or DTSTART of its own
  StatusWord status = StatusWord::kNone;   // its first STATUS
  bool hasCompleted = false;               // a COMPLETED of its own
  bool repeats = false;                    // an RRULE or RDATE of its own
  bool masterRepeats = false;              // the same of the file's reminder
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
    if (todo.status == StatusWord::kNone) todo.status = statusWord(line.value);
    return true;
  }
  if (nameIs(line.name, "COMPLETED")) {
    const auto date = parseDateValue(line.value, line.params, DateForms::kDateTimeOnly);
    if (!date) return false;
    todo.hasCompleted = true;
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
    const auto date = parseDateValue(line.value, line.params, DateForms::kDateOrDateTime);
    if (!date) return false;
    noteOwnZone(*date, todo);
    todo.hasDates = true;
    auto& slot = nameIs(line.name, "DUE") ? f.due : f.start;
    if (!slot) slot = date;
    return true;
  }
  if (nameIs(line.name, "RRULE") || nameIs(line.name, "RDATE")) todo.repeats = true;
  if (nameIs(line.name, "RECURRENCE-ID")) {
    const auto date = parseDateValue(line.value, line.params, DateForms::kDateOrDateTime);
    if (!date) return false;
    noteOwnZone(*date, todo);
    if (!todo.recurrenceId) todo.recurrenceId = date;
  }
  return true;
}

bool readAlarmProperty(const ContentLine& line, Todo& todo) {
  if (nameIs(line.name, "X-APPLE-PROXIMITY")) todo.alarmAtPlace = true;
  if (!nameIs(line.name, "TRIGGER") || todo.alarmHasTrigger) return true;
  todo.alarmHasTrigger = true;
  const auto type = paramValue(line.params, "VALUE");
  if (!type || !nameIs(*type, "DATE-TIME")) return true;
  const auto date = parseDateValue(line.value, line.params, DateForms::kDateTimeOnly);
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
// of completions and triggers from it. `completionTodo` and `alarmsTodo` are the ordinals of the
// VTODOs whose completion and alarms `fields` shows (the reminder's, or the exception for its
// current occurrence); `fields` takes those instants and the definitions of its due's and
// start's zones. Each VTIMEZONE is looked up by its TZID in constant time and read at most once,
// so a file with many zones and many dates in them is read in time linear in its size.
bool resolveOwnZones(std::string_view bytes, const std::vector<DefinedZone>& zones,
                     const Todo& todo, int completionTodo, int alarmsTodo, ReminderFields& fields,
                     std::unordered_map<std::string_view, size_t>& byTzid,
                     std::vector<std::shared_ptr<const Zone>>& read, std::vector<bool>& tried) {
  byTzid.clear();
  for (size_t i = 0; i < zones.size(); ++i) byTzid.emplace(zones[i].tzid, i);  // the first wins
  read.assign(zones.size(), nullptr);
  tried.assign(zones.size(), false);
  const auto definition = [&](uint16_t zone) -> std::optional<size_t> {
    const auto found = byTzid.find(zoneName(zone));
    if (found == byTzid.end()) return std::nullopt;
    return found->second;
  };
  const auto text = [&](size_t i) { return zones[i].text(bytes); };
  for (const uint16_t zone : todo.ownZones) {
    if (!definition(zone)) return false;
  }
  for (const Todo::Pending& p : todo.pending) {
    const auto i = definition(p.date.zone);
    if (!i) return false;
    if (!tried[*i]) {
      read[*i] = zoneFromVtimezone(zones[*i].tzid, text(*i));
      tried[*i] = true;
    }
    if (!read[*i]) return false;
    const Instant instant = instantIn(*read[*i], wallClock(p.date));
    if (p.alarm < 0) {
      if (p.todo == completionTodo && !fields.completion) fields.completion = instant;
    } else if (p.todo == alarmsTodo && static_cast<size_t>(p.alarm) < fields.alarms.size()) {
      fields.alarms[p.alarm] = instant;
    }
  }
  for (const std::optional<StoredDate>* date : {&fields.due, &fields.start}) {
    if (!*date || (*date)->form != StoredDate::Form::kOwnZone) continue;
    if (const auto i = definition((*date)->zone)) {
      fields.ownZones.emplace_back(zones[*i].tzid, std::string(text(*i)));
    }
  }
  return true;
}

// A recurrence exception of the file, read as a reminder's fields.
struct Exception {
  ReminderFields fields;
  StoredDate recurrenceId;
  bool hasDates = false;
  bool hasState = false;  // a STATUS or COMPLETED of its own
  int ordinal = -1;
};

// Shows the reminder of `fields` at `later`, the first occurrence of its series not done (see
// standsLater): its dates and absolute alarms moved there, open, with the exception naming it
// shown when there is one; or, when every occurrence is done, completed at the latest
// completion of them. The ordinals of the VTODOs whose completion and alarms are shown go to
// `completionTodo` and `alarmsTodo`.
// Shows a series every occurrence of which is done as the one completed last: the exception
// with the latest completion (a later one in file order on a tie), or the reminder itself when
// its own completion is later than theirs. Completed, not cancelled.
void showLatestDone(std::vector<Exception>& exceptions, size_t count, ReminderFields& fields,
                    int& completionTodo, int& alarmsTodo) {
  const int latest = latestDone(
      fields.completion, count,
      [&](size_t i) { return exceptions[i].fields.completed || exceptions[i].fields.cancelled; },
      [&](size_t i) { return exceptions[i].fields.completion; });
  if (latest >= 0) {
    Exception& e = exceptions[latest];
    showException(fields, e.fields, ExceptionLines{e.hasDates, e.hasState});
    completionTodo = e.ordinal;
    alarmsTodo = e.ordinal;
  }
  fields.completed = true;
  fields.cancelled = false;
}

void showLater(const LaterOccurrence& later, std::vector<Exception>& exceptions, size_t count,
               ReminderFields& fields, int& completionTodo, int& alarmsTodo) {
  if (!later.at) {
    showLatestDone(exceptions, count, fields, completionTodo, alarmsTodo);
    return;
  }
  if (fields.start) {
    fields.start = later.start;
    if (later.due) fields.due = later.due;
  } else {
    fields.due = later.start;
  }
  size_t moved = 0;
  for (std::optional<Instant>& alarm : fields.alarms) {
    if (alarm && moved < later.at->alarmTriggers.size()) alarm = later.at->alarmTriggers[moved++];
  }
  for (size_t i = 0; i < count; ++i) {
    Exception& e = exceptions[i];
    if (e.ordinal != later.exception) continue;
    showException(fields, e.fields, ExceptionLines{e.hasDates, e.hasState});
    if (e.hasState) completionTodo = e.ordinal;
    alarmsTodo = e.ordinal;
  }
}

// Shows the exception among `exceptions` that overrides the current occurrence of the reminder
// `fields` holds (see override.h and ical/override.h), when there is one. The ordinals of the
// VTODOs whose completion and alarms are shown go to `completionTodo` and `alarmsTodo`. A
// repeating reminder whose occurrence at its anchor that exception completes or cancels is
// shown at its first later occurrence not done (see showLater); `bytes` are the file's.
void showOverride(std::string_view bytes, bool repeats, std::vector<Exception>& exceptions,
                  size_t count, ReminderFields& fields, int& completionTodo, int& alarmsTodo) {
  const std::optional<StoredDate>& anchor = fields.start ? fields.start : fields.due;
  if (!anchor) return;
  const int shown = shownException(*anchor, count, [&](size_t i) {
    return std::optional<StoredDate>(exceptions[i].recurrenceId);
  });
  if (shown < 0) return;
  Exception& e = exceptions[shown];
  const bool anchorDone = e.hasState && (e.fields.completed || e.fields.cancelled);
  const bool masterCompleted = fields.completed;
  if (repeats && anchorDone && !fields.completed && !fields.cancelled) {
    LaterOccurrence later;
    if (standsLater(bytes, outlineItem(bytes), later)) {
      showLater(later, exceptions, count, fields, completionTodo, alarmsTodo);
      return;
    }
  }
  // A completed series whose occurrence at its anchor is done too: every occurrence is.
  if (repeats && anchorDone && masterCompleted) {
    showLatestDone(exceptions, count, fields, completionTodo, alarmsTodo);
    return;
  }
  showException(fields, e.fields, ExceptionLines{e.hasDates, e.hasState});
  if (e.hasState) completionTodo = e.ordinal;
  alarmsTodo = e.ordinal;
}

}  // namespace

struct ItemReading::Buffers {
  FileOutline outline;
  Todo todo;
  std::vector<Exception> exceptions;  // the first `exceptionCount` are the file's being read
  std::unordered_map<std::string_view, size_t> byTzid;
  std::vector<std::shared_ptr<const Zone>> read;
  std::vector<bool> tried;
};

namespace {

// A pointer, trivially destroyed: no destructor to register.
thread_local ItemReading::Buffers* threadBuffers = nullptr;

// Starts a component of the file: a VTODO's fields and marks, an alarm's, from nothing.
void beginComponent(ComponentKind kind, Todo& todo) {
  if (kind == ComponentKind::kTodo) {
    todo.fields.summary.reset();
    todo.fields.completed = false;
    todo.fields.cancelled = false;
    todo.fields.completion.reset();
    todo.fields.due.reset();
    todo.fields.start.reset();
    todo.fields.alarms.clear();
    todo.recurrenceId.reset();
    todo.hasDates = false;
    todo.status = StatusWord::kNone;
    todo.hasCompleted = false;
    todo.repeats = false;
    ++todo.ordinal;
  } else if (kind == ComponentKind::kAlarm) {
    todo.alarmHasTrigger = false;
    todo.alarmAtPlace = false;
    todo.alarmTrigger.reset();
  }
}

// Ends an alarm of the VTODO being read: its trigger's instant joins the VTODO's alarms.
void endAlarm(Todo& todo) {
  // A location alarm's TRIGGER holds a placeholder date, not the instant it fires at.
  if (todo.alarmAtPlace) {
    todo.alarmTrigger.reset();
    const int index = static_cast<int>(todo.fields.alarms.size());
    std::erase_if(todo.pending, [&](const Todo::Pending& p) {
      return p.todo == todo.ordinal && p.alarm == index;
    });
  }
  todo.fields.alarms.push_back(todo.alarmTrigger);
}

// Ends a VTODO: its state follows from its STATUS and COMPLETED; the master's fields go to
// `fields`, an exception's to the next of `exceptions`.
void endTodo(bool isMaster, Todo& todo, ReminderFields& fields, std::vector<Exception>& exceptions,
             size_t& exceptionCount, int& masterTodo) {
  const TodoState state = todoState(todo.status, todo.hasCompleted);
  todo.fields.completed = state.completed;
  todo.fields.cancelled = state.cancelled;
  if (isMaster) {
    std::swap(fields, todo.fields);
    masterTodo = todo.ordinal;
    todo.masterRepeats = todo.repeats;
    return;
  }
  if (!todo.recurrenceId) return;
  if (exceptionCount == exceptions.size()) exceptions.emplace_back();
  Exception& e = exceptions[exceptionCount++];
  std::swap(e.fields, todo.fields);
  e.recurrenceId = *todo.recurrenceId;
  e.hasDates = todo.hasDates;
  e.hasState = ownsState(todo.status, todo.hasCompleted);
  e.ordinal = todo.ordinal;
}

ItemKind readItemWith(std::string_view bytes, ReminderFields& fields,
                      ItemReading::Buffers& buffers) {
  FileOutline& outline = buffers.outline;
  Todo& todo = buffers.todo;
  std::vector<Exception>& exceptions = buffers.exceptions;
  size_t exceptionCount = 0;
  todo.ownZones.clear();
  todo.pending.clear();
  todo.ordinal = -1;
  todo.masterRepeats = false;
  int masterTodo = -1;
  bool anyTodo = false;
  bool anyEvent = false;

  ComponentWalk walk(bytes, outline);
  ComponentWalk::Event event;
  while (walk.next(event)) {
    const ComponentKind kind = walk.kind();
    if (event == ComponentWalk::Event::kBegin) {
      anyTodo = anyTodo || kind == ComponentKind::kTodo;
      anyEvent = anyEvent || kind == ComponentKind::kEvent;
      beginComponent(kind, todo);
    } else if (event == ComponentWalk::Event::kEnd) {
      if (kind == ComponentKind::kTodo) {
        endTodo(outline.master == walk.component(), todo, fields, exceptions, exceptionCount,
                masterTodo);
      } else if (kind == ComponentKind::kAlarm) {
        endAlarm(todo);
      }
    } else if ((kind == ComponentKind::kTodo && !readTodoProperty(walk.line(), todo)) ||
               (kind == ComponentKind::kAlarm && !readAlarmProperty(walk.line(), todo))) {
      return ItemKind::kUnusable;
    }
  }
  if (walk.failed()) return ItemKind::kUnusable;
  fields.ownZones.clear();
  int completionTodo = masterTodo;
  int alarmsTodo = masterTodo;
  if (exceptionCount > 0 && masterTodo >= 0 && outline.masters == 1) {
    showOverride(bytes, todo.masterRepeats, exceptions, exceptionCount, fields, completionTodo,
                 alarmsTodo);
  }
  // A TZID that names no known zone is usable only with the file's own definition of it.
  if ((!todo.ownZones.empty() || !todo.pending.empty()) &&
      !resolveOwnZones(bytes, outline.zones, todo, completionTodo, alarmsTodo, fields,
                       buffers.byTzid, buffers.read, buffers.tried)) {
    return ItemKind::kUnusable;
  }
  if (anyTodo) return outline.masters == 1 ? ItemKind::kReminder : ItemKind::kUnusable;
  return anyEvent ? ItemKind::kEvent : ItemKind::kUnusable;
}

}  // namespace

ItemReading::ItemReading() : buffers_(std::make_unique<Buffers>()), previous_(threadBuffers) {
  threadBuffers = buffers_.get();
}

ItemReading::~ItemReading() { threadBuffers = previous_; }

ItemKind readItem(std::string_view bytes, ReminderFields& fields) {
  if (threadBuffers != nullptr) return readItemWith(bytes, fields, *threadBuffers);
  ItemReading::Buffers own;
  return readItemWith(bytes, fields, own);
}

}  // namespace reminders::vdir
