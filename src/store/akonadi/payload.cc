// ADAPTER: see payload.h. Every reading of a line's value is src/ical/'s.
#include "store/akonadi/payload.h"

#include "ical/content_lines.h"
#include "ical/override.h"
#include "ical/series_close.h"
#include "ical/todo_state.h"
#include "store/akonadi/payload_edit.h"
#include "text/ascii.h"
#include "time/system_zone.h"

namespace reminders::akonadi {
namespace {

std::optional<ical::StoredDate> dateOf(const ical::ContentLine& line) {
  return ical::parseDateValue(line.value, line.params, ical::DateForms::kDateOrDateTime);
}

}  // namespace

// The due instant is the one in `fields` at the time of the call, so a task that showCurrent has
// moved to another occurrence is matched by that occurrence's due.
bool matches(const ReminderPredicate& predicate, const TodoFields& fields) {
  return predicate.matches(fields.completed, fields.cancelled, fields.completion,
                           [&] { return fields.dueInstant; });
}

// One pass over the lines, with `open` telling which component a line belongs to: the VTODO's own
// properties are read at depth 2, its alarms' at depth 3. State and dates are settled after the
// loop, because STATUS and COMPLETED come in either order and a VTIMEZONE may follow the VTODO
// that names it.
TodoFields readTodo(std::string_view payload) {
  TodoFields f;
  ical::LineReader reader(payload);
  ical::ContentLine line;
  // The components the reader is in, outermost first.
  std::vector<std::string> open;
  bool inTodo = false, doneTodo = false;
  std::optional<std::string> status;
  bool completedDate = false;
  std::optional<ical::StoredDate> due, start;
  std::map<std::string, std::string> vtimezones;  // by TZID, each from BEGIN to END
  std::string zoneText, zoneId;
  size_t zoneBegin = 0;
  // VALARMs begun so far. While `f.alarms` is shorter, the open alarm has no entry yet: its first
  // TRIGGER adds one, a second is ignored, and END adds an empty one if none came. So an alarm's
  // index in `f.alarms` is its position among the VALARMs.
  size_t alarmCount = 0;
  while (reader.next(line)) {
    if (nameIs(line.name, "BEGIN")) {
      open.emplace_back(line.value);
      if (open.size() == 2 && nameIs(line.value, "VTODO") && !doneTodo) inTodo = true;
      if (inTodo && open.size() == 3 && nameIs(line.value, "VALARM")) ++alarmCount;
      if (open.size() == 2 && nameIs(line.value, "VTIMEZONE")) {
        zoneBegin = line.begin;
        zoneId.clear();
      }
      continue;
    }
    if (nameIs(line.name, "END")) {
      if (open.size() == 2 && nameIs(line.value, "VTODO") && inTodo) {
        inTodo = false;
        doneTodo = true;
      }
      if (open.size() == 2 && nameIs(line.value, "VTIMEZONE") && !zoneId.empty()) {
        vtimezones[zoneId] = std::string(payload.substr(zoneBegin, line.end - zoneBegin));
      }
      // An alarm without a TRIGGER holds its place, set for no instant.
      if (inTodo && open.size() == 3 && nameIs(line.value, "VALARM") &&
          f.alarms.size() < alarmCount) {
        f.alarms.emplace_back();
      }
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (open.size() == 2 && nameIs(open[1], "VTIMEZONE") && nameIs(line.name, "TZID")) {
      zoneId = ical::unescapeText(line.value);
    }
    if (inTodo && open.size() == 3 && nameIs(open[2], "VALARM") && nameIs(line.name, "TRIGGER")) {
      const auto value = ical::paramValue(line.params, "VALUE");
      std::optional<Instant> at;
      if (value && nameIs(*value, "DATE-TIME")) {
        // A relative trigger, or an instant that cannot be read, leaves `at` empty but still takes
        // the alarm's place in the list.
        const auto d =
            ical::parseDateValue(line.value, line.params, ical::DateForms::kDateTimeOnly);
        if (d) at = ical::toInstant(*d);
      }
      if (f.alarms.size() < alarmCount) f.alarms.push_back(at);
      continue;
    }
    // The VTODO's own properties, not those of its alarms.
    if (!inTodo || open.size() != 2) continue;
    if (nameIs(line.name, "UID")) {
      f.uid = ical::unescapeText(line.value);
    } else if (nameIs(line.name, "SUMMARY") && !f.summary) {
      f.summary = ical::unescapeText(line.value);
    } else if (nameIs(line.name, "STATUS") && !status) {
      status = std::string(line.value);
    } else if (nameIs(line.name, "COMPLETED") && !f.completion) {
      // The line's presence counts toward the state even when its value cannot be read; the task
      // then has no completion instant from it.
      completedDate = true;
      const auto d = ical::parseDateValue(line.value, line.params, ical::DateForms::kDateTimeOnly);
      if (d) f.completion = ical::toInstant(*d);
    } else if (nameIs(line.name, "DUE") && !due) {
      // Set before the value is read, so a DUE that cannot be read still counts as a date of the
      // VTODO's own. `due` stays empty in that case, and a further DUE line would be tried.
      f.ownDates = true;
      due = dateOf(line);
    } else if (nameIs(line.name, "DTSTART") && !start) {
      f.ownDates = true;
      start = dateOf(line);
    } else if (nameIs(line.name, "RECURRENCE-ID") && !f.recurrenceId) {
      f.recurrenceId = dateOf(line);
      f.recurrenceIdValue = std::string(line.value);
    } else if (nameIs(line.name, "RRULE") || nameIs(line.name, "RDATE")) {
      f.repeats = true;
    }
  }
  // A parse error anywhere, even after the VTODO, discards what was read, so callers get either a
  // whole task or isTodo false.
  if (reader.failed() || !doneTodo) return TodoFields{};
  f.isTodo = true;
  const ical::StatusWord word = status ? ical::statusWord(*status) : ical::StatusWord::kNone;
  const ical::TodoState state = ical::todoState(word, completedDate);
  f.completed = state.completed;
  f.cancelled = state.cancelled;
  f.ownState = ical::ownsState(word, completedDate);
  // A TZID that names no zone of the system means what the payload's own VTIMEZONE says.
  for (std::optional<ical::StoredDate>* d : {&due, &start}) {
    if (!*d || (*d)->form != ical::StoredDate::Form::kOwnZone) continue;
    const auto own = vtimezones.find(ical::zoneName((*d)->zone));
    if (own == vtimezones.end()) {
      d->reset();
      continue;
    }
    // Has to come before the conversions below, which need the zone to turn the date into an
    // instant.
    defineComponentsZone(own->first, own->second);
  }
  if (due) {
    f.due = ical::toComponents(*due);
    f.dueInstant = ical::toInstant(*due);
  }
  if (start) f.start = ical::toComponents(*start);
  // Chosen after the zone check above: a DTSTART dropped there leaves the DUE as the anchor.
  f.anchor = start ? start : due;
  return f;
}

namespace {

// Shows a series every occurrence of which is done as the one completed last
// (ical::latestDone): completed, not cancelled.
void showLatestDone(TodoFields& task, std::vector<TodoFields>& exceptions) {
  // The result is an index into `exceptions`; a negative one names no exception, and the task then
  // keeps its own dates and completion.
  const int latest = ical::latestDone(
      task.completion, exceptions.size(),
      [&](size_t i) { return exceptions[i].completed || exceptions[i].cancelled; },
      [&](size_t i) { return exceptions[i].completion; });
  if (latest >= 0) {
    TodoFields& e = exceptions[latest];
    if (e.ownDates) task.dueInstant = e.dueInstant;
    ical::showException(task, e, ical::ExceptionLines{e.ownDates, e.ownState});
  }
  // Set after showException, so that a cancelled exception shown last does not leave the series
  // cancelled.
  task.completed = true;
  task.cancelled = false;
}

// Shows `task` at `later`, a later occurrence than its anchor's (see ical::standsLater): its
// dates and absolute alarms moved there, with the exception naming it when there is one. Its
// index, -1 when none names it.
int showLater(TodoFields& task, const ical::LaterOccurrence& later,
              std::vector<TodoFields>& exceptions) {
  // `later.start` is the moved anchor. A task without a DTSTART is anchored at its DUE, so there
  // the same value becomes the due date and gives the due instant.
  if (task.start) {
    task.start = ical::toComponents(later.start);
    if (later.due) {
      task.due = ical::toComponents(*later.due);
      task.dueInstant = ical::toInstant(*later.due);
    }
  } else {
    task.due = ical::toComponents(later.start);
    task.dueInstant = ical::toInstant(later.start);
  }
  // `alarmTriggers` has entries for the absolute alarms alone, so `moved` advances on those and
  // passes over the rest: alarms {none, 09:00, 10:00} with triggers {a, b} become {none, a, b}.
  size_t moved = 0;
  for (std::optional<Instant>& alarm : task.alarms) {
    if (alarm && moved < later.at->alarmTriggers.size()) alarm = later.at->alarmTriggers[moved++];
  }
  if (later.exception < 0) return -1;
  TodoFields& e = exceptions[later.exception];
  if (e.ownDates) task.dueInstant = e.dueInstant;
  ical::showException(task, e, ical::ExceptionLines{e.ownDates, e.ownState});
  return later.exception;
}

}  // namespace

std::optional<ical::StoredDate> recurrenceIdOf(std::optional<ical::StoredDate> id,
                                               const ical::StoredDate& anchor) {
  using Form = ical::StoredDate::Form;
  // The test is for exactly midnight in floating form: an id at 09:00, in UTC or in a zone stays
  // as read, as does a midnight id when the anchor has a time.
  if (id && anchor.form == Form::kDate && id->form == Form::kFloating && id->hour == 0 &&
      id->minute == 0 && id->second == 0) {
    id->form = Form::kDate;
  }
  return id;
}

int showCurrent(TodoFields& task, std::string_view payload, std::vector<TodoFields>& exceptions,
                const std::vector<std::string_view>& exceptionPayloads) {
  // Without an anchor there is no occurrence to compare the exceptions with, so the task stays as
  // read.
  if (!task.anchor) return -1;
  const int shown = ical::shownException(*task.anchor, exceptions.size(), [&](size_t i) {
    return recurrenceIdOf(exceptions[i].recurrenceId, *task.anchor);
  });
  if (shown < 0) return -1;
  TodoFields& e = exceptions[shown];
  // An exception without a STATUS or COMPLETED may move its occurrence but does not say it is
  // done.
  const bool anchorDone = e.ownState && (e.completed || e.cancelled);
  if (task.repeats && anchorDone && !task.completed && !task.cancelled) {
    std::vector<bool> done;
    // Cancelled counts as done here. The flags go by index, so `exceptions` and
    // `exceptionPayloads` must be in the same order.
    for (const TodoFields& f : exceptions) done.push_back(f.completed || f.cancelled);
    ical::LaterOccurrence later;
    // True with `later.at` set means a later open occurrence; true without it means none is left,
    // and the series is shown as done. False falls through to the plain showing of the exception
    // at the anchor.
    if (standsLater(payload, exceptionPayloads, done, shown, false, later)) {
      if (later.at) return showLater(task, later, exceptions);
      showLatestDone(task, exceptions);
      return shown;
    }
  }
  // A completed series whose occurrence at its anchor is done too: every occurrence is.
  if (task.repeats && anchorDone && task.completed) {
    showLatestDone(task, exceptions);
    return shown;
  }
  if (e.ownDates) task.dueInstant = e.dueInstant;
  ical::showException(task, e, ical::ExceptionLines{e.ownDates, e.ownState});
  return shown;
}

}  // namespace reminders::akonadi
