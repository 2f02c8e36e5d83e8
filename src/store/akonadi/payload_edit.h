// ADAPTER: a change of a task written into its Akonadi payload through the project's own
// iCalendar code (content lines, byte edits, date values, zones; see payload.h). What a close,
// a reopen and a forward write is src/ical/'s to decide once it holds those rules; until then
// the rules below are marked STAND-IN, stated once here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/types.h"

namespace reminders::akonadi {

struct TodoChange {
  // STAND-IN for src/ical/'s close and reopen: set, a close (true) writes STATUS:COMPLETED,
  // COMPLETED now in UTC and PERCENT-COMPLETE:100; a reopen (false) STATUS:NEEDS-ACTION, no
  // COMPLETED and PERCENT-COMPLETE:0.
  std::optional<bool> completed;
  Instant now{};
  // A new DUE or DTSTART (absent: removed), written by ical::writtenDate; one whose line was in
  // UTC form and that stays in the zone it was shown in is written in UTC form again.
  bool setDue = false, setStart = false;
  std::optional<DateComponents> due, start;
  // (index among the VTODO's VALARMs, the new instant of its absolute TRIGGER)
  std::vector<std::pair<size_t, Instant>> alarmTriggers;
  // Removes RRULE, RDATE and EXDATE: the closed occurrence of a series stops repeating.
  bool stopRepeating = false;
};

// The payload with the change made to its VTODO, every other line as it was; DTSTAMP and
// LAST-MODIFIED become `now`. Nothing, with the reason in `why`, when a date cannot be written.
std::optional<std::string> editTodo(std::string_view payload, const TodoChange& change,
                                    std::string& why);

}  // namespace reminders::akonadi
