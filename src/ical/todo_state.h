// What a VTODO's own lines say of its state, for every store that holds iCalendar: the one rule
// by which a reminder, or one occurrence of a series, is completed, cancelled or open.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "time/instant.h"

namespace reminders::ical {

// The value of a VTODO's first STATUS line, compared without regard to case.
enum class StatusWord { kNone, kCompleted, kCancelled, kOther };

StatusWord statusWord(std::string_view value);

struct TodoState {
  // STATUS:COMPLETED, or a COMPLETED date, unless it is cancelled.
  bool completed = false;
  // STATUS:CANCELLED, with or without a COMPLETED date: neither open nor completed, a to-do
  // that task managers count as done.
  bool cancelled = false;
  // A completed or cancelled occurrence is done: a series goes on with the one after it.
  bool done() const { return completed || cancelled; }
};

// The state of a VTODO from its first STATUS and whether it has a COMPLETED date.
TodoState todoState(StatusWord firstStatus, bool hasCompletedDate);

// Whether a VTODO has a state of its own (a STATUS or a COMPLETED): a recurrence exception with
// one shows it in place of its series' state.
inline bool ownsState(StatusWord firstStatus, bool hasCompletedDate) {
  return firstStatus != StatusWord::kNone || hasCompletedDate;
}

// The completion instant a close at `now` writes. COMPLETED holds whole seconds, so `now` is
// rounded up to the next whole second (a whole second stays as it is): a host that noted its
// clock before the close, to the millisecond, finds the close listed since that instant.
Instant completionWritten(Instant now);

// A line a change writes into a VTODO in place of every line of its property, each store in its
// own form of the VTODO.
struct LineChange {
  const char* name;                  // the property, in upper case
  std::optional<std::string> value;  // its value; nothing: every line of it goes
  bool whereHeld = false;            // written only where the VTODO holds such a line already
};

// What a close (`completed` true) at `now` writes besides the other changes: STATUS:COMPLETED,
// COMPLETED (completionWritten, in UTC) and PERCENT-COMPLETE:100; a reopen STATUS:NEEDS-ACTION,
// no COMPLETED and PERCENT-COMPLETE:0.
std::vector<LineChange> stateLines(bool completed, Instant now);

// What the VTODO of a series' next occurrence, a copy of the closed one's with its dates, alarms
// and rules moved (see occurrence.h), gets besides: the UID `uid`, STATUS:NEEDS-ACTION, no
// COMPLETED, PERCENT-COMPLETE:0 where it has one, DTSTAMP and LAST-MODIFIED `now`, and CREATED
// `now` where it has one.
std::vector<LineChange> nextOccurrenceLines(const std::string& uid, Instant now);

}  // namespace reminders::ical
