// ADAPTER: Akonadi's item payloads read through the project's own iCalendar code (src/ical/).
//
// An item of a to-do collection holds one VTODO (a task, or one recurrence exception of a
// task, which Akonadi keeps as an item of its own with the task's UID) with the VTIMEZONEs it
// names, as iCalendar text. This file only turns that text into the values src/ical/ reads
// (content lines, stored dates, date components, instants) and back; what a task means is
// src/ical/'s (the state of a VTODO, the exception a series is shown as) and the seam's (the
// query's predicate).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ical/ical_time.h"
#include "store/store.h"

namespace reminders::akonadi {

struct TodoFields {
  bool isTodo = false;  // the payload holds a VTODO
  std::string uid;
  std::optional<std::string> summary;
  bool completed = false, cancelled = false;
  // What the VTODO holds of its own (see ical::showException): a DUE or DTSTART; a STATUS or
  // COMPLETED.
  bool ownDates = false, ownState = false;
  std::optional<Instant> completion;
  std::optional<DateComponents> due, start;
  // A due or start that cannot be read is no date: the task shows none.
  std::optional<ical::StoredDate> anchor;        // its DTSTART, or its DUE when it has none
  std::optional<Instant> dueInstant;             // the instant its DUE names, if it names one
  std::optional<ical::StoredDate> recurrenceId;  // set for a recurrence exception
  std::string recurrenceIdValue;                 // its RECURRENCE-ID's value as written
  bool repeats = false;                          // an RRULE or RDATE
  // Alarm triggers in VALARM order: the instant of one set for an instant (TRIGGER with
  // VALUE=DATE-TIME), absent otherwise.
  std::vector<std::optional<Instant>> alarms;
};

// Reads the first VTODO of a payload. A payload that does not parse, or holds no VTODO, gives
// isTodo false.
TodoFields readTodo(std::string_view payload);

// Whether a task in this state is one `predicate` asks for (ReminderPredicate::matches).
bool matches(const ReminderPredicate& predicate, const TodoFields& fields);

// KCalendarCore writes the RECURRENCE-ID of an exception of a series of days (a date DTSTART,
// or a date DUE without one) as a floating midnight, RECURRENCE-ID:20240301T000000, in every
// payload it writes: read against such an anchor, it names that day. Any other `id` as it is.
std::optional<ical::StoredDate> recurrenceIdOf(std::optional<ical::StoredDate> id,
                                               const ical::StoredDate& anchor);

// Shows in `task` (read from `payload`) the exception among `exceptions` (items with the task's
// UID and a RECURRENCE-ID, read from `exceptionPayloads`) for the occurrence the task stands
// for, by ical::namesOccurrence and ical::showException; its index, -1 when none names it
// (ical::showException takes the shown fields out of it). A repeating task whose occurrence at
// its anchor is done by its exception, and that is not done itself, stands at its first later
// occurrence not done (ical::standsLater): its dates and absolute alarms moved there, with the
// exception naming it (whose index it gives) when there is one; one whose occurrences are all
// done is completed, at the latest of their completions (ical::latestDone).
int showCurrent(TodoFields& task, std::string_view payload, std::vector<TodoFields>& exceptions,
                const std::vector<std::string_view>& exceptionPayloads);

}  // namespace reminders::akonadi
