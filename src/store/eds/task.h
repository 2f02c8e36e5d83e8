// A VTODO of the desktop store as the helper reads and changes it (libical's own component,
// which libecal hands out and takes back).
//
// The meanings are those of the local store: a task is completed when it has STATUS:COMPLETED
// or a COMPLETED date; a cancelled one (STATUS:CANCELLED) is neither open nor completed; a due
// or start that is a DATE is a day; a date-time with a TZID is that wall time in that zone, one
// in UTC form the instant, shown in the process's zone and written back in UTC form; a floating
// one has no zone. Zones come from the helper's own zone source, never from EDS's system zone
// (which does not follow TZ).
#pragma once

#include <libical/ical.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ical/todo_state.h"
#include "store/outcome.h"
#include "store/types.h"

namespace reminders::eds {

// What a TZID names for date components: the IANA zone behind it, or a name the store defined
// from a VTIMEZONE that EDS keeps for it (see defineComponentsZone), or nothing.
using ZoneResolver = std::function<std::optional<std::string>(const std::string& tzid)>;

struct TaskFields {
  std::string uid;
  std::optional<std::string> summary;
  bool completed = false;
  bool cancelled = false;
  bool detached = false;  // a recurrence exception (RECURRENCE-ID), not a task of its own
  // What the VTODO holds of its own (see ical::showException): a DUE or DTSTART; a STATUS or
  // COMPLETED.
  bool ownDates = false, ownState = false;
  std::optional<Instant> completion;
  std::optional<DateComponents> due, start;
  // Alarm triggers in VALARM order: the instant of one set for an instant, absent otherwise
  // (relative to the due or start, or a location alarm).
  std::vector<std::optional<Instant>> alarms;
};

// The VTODO's first STATUS as the shared rule reads it (ical/todo_state.h).
ical::StatusWord firstStatus(icalcomponent* todo);

// The VTODO's state by the shared rule: its first STATUS and whether it has a COMPLETED date.
ical::TodoState stateOf(icalcomponent* todo);

// Reads the fields of a VTODO.
TaskFields readTask(icalcomponent* todo, const ZoneResolver& zones);

// Whether DTSTART or DUE of the VTODO is in UTC form.
bool dateIsUtc(icalcomponent* todo, icalproperty_kind kind);

struct TaskChange {
  std::optional<bool> completed;  // set: close (true) or reopen (false)
  Instant now{};
  bool setDue = false, setStart = false;
  std::optional<DateComponents> due, start;
  // (index of a VALARM in order, its new instant)
  std::vector<std::pair<size_t, Instant>> alarmTriggers;
};

// Writes the change into the VTODO; fails when a date cannot be written. Close: STATUS:COMPLETED,
// COMPLETED now in UTC rounded up to its second (ical::completionWritten), PERCENT-COMPLETE:100;
// reopen: STATUS:NEEDS-ACTION, no COMPLETED, PERCENT-COMPLETE:0. A due or start in the process's
// zone whose line was in UTC form stays in UTC form. LAST-MODIFIED and DTSTAMP become now.
Outcome applyChange(icalcomponent* todo, const TaskChange& change);

}  // namespace reminders::eds
