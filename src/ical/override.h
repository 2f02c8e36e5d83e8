// How a repeating reminder shows the recurrence exception for the occurrence it stands for, the
// same in the local and the desktop store.
//
// A repeating reminder stands for one occurrence of its series, the one at its anchor (its
// DTSTART, or its DUE when it has none); an exception whose RECURRENCE-ID names that occurrence
// (see namesOccurrence) is what the reminder is now. Each store finds that exception in its own
// form of the series and reads it into fields of its own type; this merges them.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "ical/ical_time.h"

namespace reminders::ical {

// Whether `a` is chosen before `b` of two RECURRENCE-IDs naming the occurrence at `anchor`: one
// written in the anchor's own form (its form and zone) first, then by form, zone name and
// fields. A total order, so every store chooses alike whatever order it keeps them in.
bool chosenBefore(const StoredDate& a, const StoredDate& b, const StoredDate& anchor);

// The index of the exception that stands for the occurrence at `anchor` (the reminder's first
// DTSTART, or its first DUE when it has none): of the `count` exceptions, the one whose first
// RECURRENCE-ID names that occurrence (see namesOccurrence); of several, the first by
// chosenBefore; -1 when none does. `recurrenceIdOf(i)` gives the i-th exception's first
// RECURRENCE-ID as a std::optional<StoredDate>, empty when it cannot be read.
template <class RecurrenceIdOf>
int shownException(const StoredDate& anchor, size_t count, RecurrenceIdOf recurrenceIdOf) {
  int shown = -1;
  StoredDate chosen;
  for (size_t i = 0; i < count; ++i) {
    const std::optional<StoredDate> id = recurrenceIdOf(i);
    if (!id || !namesOccurrence(*id, anchor)) continue;
    if (shown < 0 || chosenBefore(*id, chosen, anchor)) {
      shown = static_cast<int>(i);
      chosen = *id;
    }
  }
  return shown;
}

// What an exception holds of its own besides a SUMMARY and alarms.
struct ExceptionLines {
  bool dates = false;  // a DUE or DTSTART
  bool state = false;  // a STATUS or COMPLETED
};

// Shows `exception`, the fields read from the exception for the current occurrence, in
// `shown`, the reminder's: its SUMMARY when it has one, its DUE and DTSTART (both, as it has
// them) when it has either, its completion and cancellation when it has a state of its own, and
// its alarms (none when it has none). The rest stays the reminder's. `Fields` has the members
// summary, due, start, completed, cancelled, completion and alarms; `exception` gives up what
// moves to `shown`.
template <class Fields>
void showException(Fields& shown, Fields& exception, const ExceptionLines& own) {
  if (exception.summary) shown.summary.swap(exception.summary);
  if (own.dates) {
    shown.due = std::move(exception.due);
    shown.start = std::move(exception.start);
  }
  if (own.state) {
    shown.completed = exception.completed;
    shown.cancelled = exception.cancelled;
    shown.completion = exception.completion;
  }
  shown.alarms.swap(exception.alarms);
}

}  // namespace reminders::ical
