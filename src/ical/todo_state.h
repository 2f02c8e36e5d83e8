// What a VTODO's own lines say of its state, for every store that holds iCalendar: the one rule
// by which a reminder, or one occurrence of a series, is completed, cancelled or open.
#pragma once

#include <string_view>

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

}  // namespace reminders::ical
