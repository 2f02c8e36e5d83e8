// Closing one occurrence of a repeating reminder: the two files such a close leaves, the closed
// reminder's and its next occurrence's (which occurrence comes next is occurrence.h's).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/outcome.h"
#include "store/types.h"
#include "store/vdir/ical.h"
#include "store/vdir/item_outline.h"

namespace reminders::vdir {

// The next occurrence as a reminder file of its own.
struct NextOccurrence {
  std::string uid;       // derived from the closed reminder's UID and the occurrence
  std::string fileName;  // the UID and ".ics"
  std::string bytes;
};

// How a close divides a repeating reminder's file.
struct SeriesSplit {
  // The closed reminder's file without what goes on with the series: the VTODO's RRULE, RDATE
  // and EXDATE lines and the exceptions for occurrences after the closed one. The close's own
  // change is applied to it afterwards. When the series has no next occurrence it is the file
  // as it was: the reminder simply completes.
  std::string completedBytes;
  // Absent when the series has no occurrence after the closed one.
  std::optional<NextOccurrence> next;
};

// Divides the series of `bytes`, a file that readItem reads as a reminder, for a close at `now`,
// into `split`; leaves `split` empty when the reminder does not repeat (its close is a plain one).
// The next occurrence's file is a copy of the closed one, byte for byte but for these lines of
// its VTODO: a new UID; DTSTART and DUE moved to the next occurrence (a DUE beside a DTSTART by
// as much wall-clock time as the DTSTART moved), each with its parameters as written; absolute
// alarm triggers (VALUE=DATE-TIME; location alarms, which carry X-APPLE-PROXIMITY, are not
// absolute) moved by as much time as the due moved (the start when there is no due), written in
// UTC; a COUNT of each RRULE lowered by the members of that rule before the next occurrence (the
// RRULE goes when none is left); STATUS:NEEDS-ACTION, no COMPLETED, PERCENT-COMPLETE:0 where the
// file has one; DTSTAMP, LAST-MODIFIED and CREATED (where the file has one) set to `now`. Of the
// exceptions, those for occurrences after the closed one move into the new file with its UID;
// the others stay with the closed reminder. `itemName` names the file when its VTODO has no UID.
// `variant` 0 derives the new UID from the series' UID and the occurrence alone; each other
// number derives another from them, for when a file that is no such occurrence has taken the
// name (see isOccurrenceFile). Fails, with `split` empty, when a rule, RDATE or EXDATE cannot be
// read or followed.
Outcome splitSeries(std::string_view bytes, std::string_view itemName, Instant now,
                    std::optional<SeriesSplit>& split, int variant = 0);

// Where a repeating reminder stands when the occurrence at its anchor is done by its exception
// and the reminder itself is not: at its first later occurrence not done (`at`), or, when
// every occurrence is done, nowhere.
struct LaterOccurrence {
  std::optional<Occurrence> at;   // the series as it goes on from that occurrence
  StoredDate start;               // `at`'s anchor, in the form and zone of the reminder's anchor
  std::optional<StoredDate> due;  // beside a DTSTART, `at`'s due in the form and zone of the DUE
  int exception = -1;             // the index among the file's todos of the exception naming it
};

// Whether the reminder of `file` (the outline of `bytes`) stands at a later occurrence or at
// none, as above, into `later`. False when it stands at its anchor: it does not repeat, it is
// done itself, the occurrence at its anchor is not done, or its series cannot be followed.
bool standsLater(std::string_view bytes, const ItemOutline& file, LaterOccurrence& later);

// `bytes` with an exception of its own for the occurrence the reminder stands at when that is a
// later one (see standsLater) that has none: a copy of the reminder's VTODO with that
// occurrence's RECURRENCE-ID, its DTSTART and DUE there, its absolute alarms moved as much,
// without RRULE, RDATE and EXDATE, right after the reminder's VTODO; so a change of that
// occurrence's dates is made to it alone. Nothing when the reminder stands at its anchor, or
// the occurrence has its exception.
std::optional<std::string> withLaterException(std::string_view bytes);

// Whether `bytes`, the file found under the name of `next`, is that occurrence: a reminder with
// its UID, as a close left it when it was interrupted before the closed reminder was written
// (and perhaps changed since, by the user). Anything else under that name is another file's.
bool isOccurrenceFile(std::string_view bytes, const NextOccurrence& next);

}  // namespace reminders::vdir
