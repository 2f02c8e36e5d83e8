// Which recurrence exception stands for a reminder's current occurrence.
//
// A repeating reminder's file stands for one occurrence of its series: the one at its anchor
// (its DTSTART, or its DUE when it has none). When another VTODO of the file overrides that
// occurrence (a RECURRENCE-ID naming it: moved to another day, retitled), that VTODO is what the
// reminder is now: the reader shows its title, due and state, and a change is made to it.
#pragma once

#include <string_view>

#include "store/vdir/ical.h"
#include "store/vdir/item_outline.h"

namespace reminders::vdir {

// The index among `item.todos` of the exception for the occurrence at the reminder's anchor: the
// first VTODO in file order whose first RECURRENCE-ID names the occurrence at the reminder's
// first DTSTART (or, without one, its first DUE). -1 when there is none.
int anchorException(const ItemOutline& item);

// The index among `item.todos` of the exception for the occurrence the reminder shows, as the
// reader takes it: the anchor's (anchorException), unless that one is done and the series goes
// on (see standsLater), then the one naming the first later occurrence not done. -1 when there
// is none. `bytes` are the file's.
int currentException(std::string_view bytes, const ItemOutline& item);

}  // namespace reminders::vdir
