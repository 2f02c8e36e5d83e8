// Closing one occurrence of a repeating task, as the local store closes one: the closed task
// stops repeating and keeps its record of completion, and the series goes on in a new task for
// its next occurrence.
#pragma once

#include <libical/ical.h>

#include <optional>
#include <string>

#include "store/types.h"

namespace reminders::eds {

struct SeriesSplit {
  // The VTODO of the next occurrence, as iCalendar text; absent when the series has none left.
  std::optional<std::string> next;
};

// Divides the series of `todo` (its master VTODO) for a close at `now`: leaves `split` empty when
// the task does not repeat (an RRULE or RDATE, and a DTSTART or DUE to recur from); otherwise
// removes RRULE, RDATE and EXDATE from `todo` and sets `split`. The next occurrence is a copy of
// the task with a UID made from the series' UID and the occurrence (a retried close makes the
// same one), DTSTART and DUE moved to the next member of the recurrence set after the anchor
// (DTSTART, else DUE; a DUE beside a DTSTART by as much wall time), absolute alarms moved by as
// much time as the due, each RRULE's COUNT lowered by the members used (the rule goes when none
// is left), STATUS:NEEDS-ACTION, no COMPLETED, PERCENT-COMPLETE:0 where it has one, DTSTAMP and
// LAST-MODIFIED `now`. Rules are followed in the anchor's own wall time (a daily 09:30 stays
// 09:30 across a change of offset); UNTIL, RDATE and EXDATE in other forms count in that zone.
// False with the reason in `why`, `todo` unchanged, when a rule cannot be read or followed.
bool splitSeries(icalcomponent* todo, Instant now, std::optional<SeriesSplit>& split,
                 std::string& why);

}  // namespace reminders::eds
