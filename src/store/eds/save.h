// How the desktop store writes a changed task back to EDS.
#pragma once

#include <optional>

#include "store/eds/libecal.h"
#include "store/eds/task.h"
#include "store/types.h"

namespace reminders::eds {

// Gives an exception that shows its task's dates (it has no DUE or DTSTART of its own) the
// task's, before `change` sets one of them, so that the other stays what it showed.
void takeTaskDates(icalcomponent* exception, icalcomponent* todo, const TaskChange& change);

// Gives the list a VTIMEZONE, under the TZID as written, for each zone the DTSTART or DUE of
// `todo` names by a TZID that EDS does not know but the system's tz database does under another
// name (a Windows name): EDS's local backend saves a date whose TZID it has no VTIMEZONE for as
// UTC with the same wall time, another instant. False with EDS's error in `error`.
bool defineDateZones(const Libecal& lib, ECalClient* client, icalcomponent* todo,
                     std::optional<StoreError>& error);

}  // namespace reminders::eds
