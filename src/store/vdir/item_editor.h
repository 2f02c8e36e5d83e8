// Changes to a reminder file made in place: only the content lines a change touches are
// replaced, inserted or deleted; every other byte stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/outcome.h"
#include "store/types.h"

namespace reminders::vdir {

// What a save changes in the reminder's VTODO (the one without RECURRENCE-ID). When an exception
// overrides the occurrence that VTODO stands for (see override.h), the dates and alarms change
// in the exception, and the state, LAST-MODIFIED and DTSTAMP in both.
struct ItemChange {
  Instant now;  // LAST-MODIFIED and DTSTAMP, and COMPLETED when closing
  // true: STATUS:COMPLETED, COMPLETED now rounded up to its second (completionWritten),
  // PERCENT-COMPLETE:100; false: STATUS:NEEDS-ACTION,
  // no COMPLETED, PERCENT-COMPLETE:0.
  std::optional<bool> completed;
  bool setDue = false;  // DUE becomes `due` (a DURATION goes), or goes when it is absent
  std::optional<DateComponents> due;
  bool setStart = false;  // the same for DTSTART
  std::optional<DateComponents> start;
  // VALARMs of the reminder (by their index in file order) whose TRIGGER becomes this absolute
  // instant, written in UTC.
  std::vector<std::pair<size_t, Instant>> alarmTriggers;
};

// Applies `change` to `bytes`, a file that readItem reads as a reminder. New lines take the line
// ending of the line they replace or stand before. A written DUE or DTSTART names its zone by
// the TZID of the file's VTIMEZONE for it (see writtenDate); a zone that the file does not define
// gets a VTIMEZONE, placed before the calendar's first component that is not a VTIMEZONE. The
// new file goes to `out`; when the change cannot be made, `out` is left alone and the status
// says why.
Outcome editItem(std::string_view bytes, const ItemChange& change, std::string& out);

}  // namespace reminders::vdir
