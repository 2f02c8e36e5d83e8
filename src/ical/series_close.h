// Where a repeating reminder stands when occurrences of its series are done by their exceptions,
// and what a close of it leaves: one rule for every store, over the series as SeriesLines holds
// it (each store reads its own form of the series into one).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ical/ical_time.h"
#include "ical/occurrence.h"
#include "time/instant.h"

namespace reminders::ical {

// Where a repeating reminder stands when the occurrence at its anchor is done by its exception
// and the reminder itself is not: at its first later occurrence not done (`at`), or, when every
// occurrence is done, nowhere.
struct LaterOccurrence {
  std::optional<Occurrence> at;   // the series as it goes on from that occurrence
  StoredDate start;               // `at`'s anchor, in the form and zone of the series' anchor
  std::optional<StoredDate> due;  // beside a DTSTART, `at`'s due in the form and zone of the DUE
  // The index among the series' exceptions (SeriesLines::recurrenceIds) of the one naming `at`
  // (see shownException), -1 when none does.
  int exception = -1;
};

// Whether `series` stands at a later occurrence or at none, as above, into `later`.
// `anchorException` is the index among its exceptions of the one for the occurrence at its
// anchor (see shownException), -1 when none is; `reminderDone` whether the reminder's own state
// is done. False when it stands at its anchor: the reminder is done itself, the occurrence at
// its anchor is not done, or the series cannot be followed.
bool standsLater(const SeriesLines& series, int anchorException, bool reminderDone,
                 LaterOccurrence& later);

// The RECURRENCE-ID line (name, parameters and value) of an exception of its own for the later
// occurrence `at` a reminder stands at (see standsLater; the exception is a copy of the
// reminder's VTODO at that occurrence, without RRULE, RDATE and EXDATE, in which a change of
// that occurrence alone is made): its start in the form and with the parameters of the series'
// anchor.
std::string laterRecurrenceId(const SeriesLines& series, const Occurrence& at);

// What a close of one occurrence of a series leaves (see nextOccurrence for the next one).
struct SeriesClose {
  std::optional<Occurrence> next;  // the first occurrence not done after the closed one
  // Whether the closed reminder goes on repeating up to `next`: when done occurrences lie
  // between the closed one and `next`, or the closed one was a later occurrence than its anchor
  // (see standsLater). Its rules and RDATEs are then `end`'s, its EXDATEs stay, and the
  // exceptions `end.after` names go on with the series.
  bool keepsSeries = false;
  SeriesEnd end;
  // Otherwise the closed reminder stops repeating: no RRULE, no EXDATE, and for each RDATE line
  // its dates before the anchor alone (nothing when none is left); the exceptions
  // `next->later` names go on with the series.
  std::vector<std::optional<std::string>> earlierRdates;
};

// The close of the occurrence `series` stands for: its anchor's, or `later`'s when it stands at
// a later one (see standsLater), into `close`; `close.next` empty when the series ends with it.
// False when the series cannot be followed.
bool closeSeries(const SeriesLines& series, const LaterOccurrence* later, SeriesClose& close);

// Of `count` exceptions, the one a series every occurrence of which is done is shown as: the
// done one (`doneOf(i)`) with the latest completion (`completionOf(i)`, a
// std::optional<Instant>; a later one on a tie), unless the reminder's own completion `own` is
// later than theirs; -1 for the reminder itself. The reminder is then shown completed, not
// cancelled.
template <class DoneOf, class CompletionOf>
int latestDone(std::optional<Instant> own, size_t count, DoneOf doneOf, CompletionOf completionOf) {
  int latest = -1;
  std::optional<Instant> at = own;
  for (size_t i = 0; i < count; ++i) {
    if (!doneOf(i)) continue;
    const std::optional<Instant> c = completionOf(i);
    if (!c || (at && *c < *at)) continue;
    at = c;
    latest = static_cast<int>(i);
  }
  return latest;
}

}  // namespace reminders::ical
