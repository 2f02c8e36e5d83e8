// Closing one occurrence of a repeating task, as the local store closes one (the next
// occurrence is computed by the same code, ical/occurrence.h): the closed task stops repeating and
// keeps its record of completion, and the series goes on in a new task for its next occurrence.
#pragma once

#include <libical/ical.h>

#include <map>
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
// sets `split`, and when the series goes on, removes RRULE, RDATE and EXDATE from `todo`. The next
// occurrence is a copy of the task with a UID made from the series' UID and the occurrence (a
// retried close makes the same one), DTSTART and DUE moved to the next occurrence, absolute alarms
// moved by as much time as the due, the rules, RDATEs and EXDATEs as the series goes on from there,
// STATUS:NEEDS-ACTION, no COMPLETED, PERCENT-COMPLETE:0 where it has one, DTSTAMP, LAST-MODIFIED
// (and CREATED where it has one) `now`. `ownZones` are the VTIMEZONE texts, by TZID, of the zones
// the task names that are no system zone. False with the reason in `why`, `todo` unchanged, when
// the series cannot be followed.
bool splitSeries(icalcomponent* todo, Instant now,
                 const std::map<std::string, std::string>& ownZones,
                 std::optional<SeriesSplit>& split, std::string& why);

}  // namespace reminders::eds
