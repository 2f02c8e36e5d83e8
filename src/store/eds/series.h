// Closing one occurrence of a repeating task, as the local store closes one (the next
// occurrence is computed by the same code, ical/occurrence.h): the closed task stops repeating and
// keeps its record of completion, and the series goes on in a new task for its next occurrence.
#pragma once

#include <libical/ical.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ical/occurrence.h"
#include "ical/series_close.h"
#include "store/eds/task.h"
#include "store/outcome.h"
#include "store/types.h"

namespace reminders::eds {

struct SeriesSplit {
  // The VTODO of the next occurrence, as iCalendar text; absent when the series has none left.
  std::optional<std::string> next;
  std::string nextUid;  // its UID
  // The exceptions (VTODOs with RECURRENCE-ID) for occurrences after the closed one, which go on
  // with the series: each as iCalendar text with the next occurrence's UID and its RECURRENCE-ID
  // as it was, and that RECURRENCE-ID as EDS names the exception (see recurrenceIdOf), to take it
  // off the closed task. Empty when the series has no next occurrence.
  std::vector<std::string> nextExceptions;
  std::vector<std::string> movedIds;
  // The closed task as iCalendar text, its rules, RDATEs and EXDATEs as the close leaves them.
  // Absent when the series has no next occurrence (the task simply completes as it is).
  std::optional<std::string> closed;
};

// Divides the series of `todo` (its master VTODO, with `exceptions`, its VTODOs with
// RECURRENCE-ID) for a close at `now`: leaves `split` empty when the task does not repeat (an
// RRULE or RDATE, and a DTSTART or DUE to recur from); otherwise sets `split`, and when the series
// goes on, its closed task (`todo` itself stays as it is): without RRULE and EXDATE, keeping only
// the RDATEs before the series' start, or, when done occurrences lie between the closed one and
// the next one not done, with its rules ending before that one. The next occurrence is a copy of
// the task with a UID made from the series' UID and the occurrence (a retried close makes the same
// one), DTSTART and DUE moved to the next occurrence, absolute alarms moved by as much time as the
// due, the rules, RDATEs and EXDATEs as the series goes on from there, STATUS:NEEDS-ACTION, no
// COMPLETED, PERCENT-COMPLETE:0 where it has one, DTSTAMP, LAST-MODIFIED (and CREATED where it
// has one) `now`. An exception that completes or cancels its occurrence makes that occurrence
// done already (see ical::SeriesLines::doneExceptions). The exceptions for occurrences after the
// closed one go on with the next occurrence; those for the closed one and earlier ones stay with
// the task. `ownZones` are the VTIMEZONE texts, by TZID, of the zones the task names that are no
// system zone. Fails, `todo` unchanged, when the series cannot be followed.
Outcome splitSeries(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions, Instant now,
                    const std::map<std::string, std::string>& ownZones,
                    std::optional<SeriesSplit>& split);

// The index among `exceptions` of the one for the occurrence `todo` stands for (at its DTSTART,
// or its DUE when it has none): the first whose RECURRENCE-ID names that occurrence, as the local
// store takes it (ical::namesOccurrence). -1 when there is none.
int currentException(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions);

// A libical component of the helper's own.
struct FreeComponent {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using OwnComponent = std::unique_ptr<icalcomponent, FreeComponent>;

// Where a repeating task stands when the occurrence at its anchor is done by its exception and
// the task itself is not: at its first later occurrence not done, or, when every occurrence is
// done, nowhere (`at` empty).
struct LaterTask {
  OwnComponent at;              // the task as it is at that occurrence (dates and alarms moved)
  ical::Occurrence occurrence;  // the series as it goes on from there
  int exception = -1;           // the index among the exceptions of the one naming it
  ical::LaterOccurrence stand;  // where it stands, as the shared rule finds it
};

// Whether the task `todo` with `exceptions` stands at a later occurrence or at none, as above,
// into `later`; `ownZones` as for splitSeries. False when it stands at its anchor: it does not
// repeat, it is done itself, the occurrence at its anchor is not done, or its series cannot be
// followed. With `ownStateCounts` false, the task's own state is not looked at (a close that
// completed it already).
bool standsLater(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions,
                 const std::map<std::string, std::string>& ownZones, LaterTask& later,
                 bool ownStateCounts = true);

// An exception of its own for the occurrence the task stands at when that is a later one (see
// standsLater) that has none: the task as it is at that occurrence, with its RECURRENCE-ID,
// without RRULE, RDATE and EXDATE; a change of that occurrence is saved in it alone. Null when
// the task stands at its anchor, or the occurrence has its exception.
OwnComponent laterException(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions,
                            const std::map<std::string, std::string>& ownZones);

// Shows in `fields`, those of the task `todo`, the exception among `exceptions` (the task's)
// for the occurrence the task stands for, as the local store shows it (see ical/override.h).
// Its index among `exceptions`, -1 when there is none.
// A repeating task that stands at a later occurrence (see standsLater) is shown there: its dates
// and alarms moved, with the exception naming it (whose index it returns) when there is one;
// one whose occurrences are all done is completed, at the latest of their completions.
// `ownZones` as for splitSeries.
int showCurrent(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions,
                const ZoneResolver& zones, const std::map<std::string, std::string>& ownZones,
                TaskFields& fields);

// The recurrence ID by which EDS's calls name an exception: its RECURRENCE-ID's value as libical
// writes it (a day YYYYMMDD; a date-time YYYYMMDDTHHMMSS, with a final Z in UTC).
std::string recurrenceIdOf(icalcomponent* exception);

}  // namespace reminders::eds
