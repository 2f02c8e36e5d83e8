// ADAPTER: a change of a task written into its Akonadi payload through the project's own
// iCalendar code (content lines, byte edits, date values, zones; see payload.h). What a close,
// a reopen and a forward write is src/ical/'s (todo_state.h, ical_time.h, series_close.h,
// occurrence.h), as on the other stores; this file only writes it into the payload's lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ical/series_close.h"
#include "store/types.h"

namespace reminders::akonadi {

struct TodoChange {
  // Set, a close (true) or a reopen (false) at `now`: the lines of ical::stateLines.
  std::optional<bool> completed;
  Instant now{};
  // A new DUE or DTSTART (absent: removed), written by ical::writtenDate, or as its instant in
  // UTC form where ical::writtenAsInstant says so.
  bool setDue = false, setStart = false;
  std::optional<DateComponents> due, start;
  // (index among the VTODO's VALARMs, the new instant of its absolute TRIGGER)
  std::vector<std::pair<size_t, Instant>> alarmTriggers;
  // The closed occurrence of a series: its RRULE, RDATE and EXDATE lines, each in order, as the
  // close leaves them (see ical::closeSeries); one without a value goes.
  struct SeriesLinesLeft {
    std::vector<std::optional<std::string>> rules, rdates, exdates;
  };
  std::optional<SeriesLinesLeft> closedSeries;
};

// The payload with the change made to its VTODO, every other line as it was; DTSTAMP and
// LAST-MODIFIED become `now`. Nothing, with the reason in `why`, when a date cannot be written.
std::optional<std::string> editTodo(std::string_view payload, const TodoChange& change,
                                    std::string& why);

}  // namespace reminders::akonadi

namespace reminders::akonadi {

// The next occurrence of a closed repeating task, made by src/ical/'s series code
// (ical::nextOccurrence) from the task's lines and its exceptions' RECURRENCE-IDs.
struct NextOccurrence {
  // The payload of the next occurrence, a task of its own; absent when the series ends with the
  // closed occurrence.
  std::optional<std::string> payload;
  std::string uid;  // its UID (ical::occurrenceUid: a retried close makes the same one)
  // For each exception, in order: whether it is for an occurrence after the closed one.
  std::vector<bool> later;
  // The closed task's rules, RDATEs and EXDATEs as the close leaves them (ical::closeSeries):
  // none, but the RDATEs before its anchor, or, when it keeps the done occurrences before the
  // next one, its rules ending there. Set with `payload`.
  std::optional<TodoChange::SeriesLinesLeft> closed;
};

// The payload with its VTODO's UID made `uid`, every other line as it was: an exception that
// goes on with the next occurrence of its series. Nothing when the payload has no VTODO UID.
std::optional<std::string> withUid(std::string_view payload, const std::string& uid);

// The close of the occurrence the task in `payload` stands for (ical::standsLater,
// ical::closeSeries): the occurrence after it, not done. `exceptions` are the payloads of the
// series' exceptions, `done` for each whether its state completes or cancels its occurrence.
// The next occurrence's payload is a copy of the task with DTSTART and DUE moved to it, the
// rules, RDATEs and EXDATEs as the series goes on from there, absolute alarms moved with the due
// (ical::Occurrence), and the lines of ical::nextOccurrenceLines for the UID made for the
// occurrence (ical::occurrenceUid). False with the reason in `why` when the series cannot be
// followed.
bool nextOccurrence(std::string_view payload, const std::vector<std::string>& exceptions,
                    const std::vector<bool>& done, Instant now, NextOccurrence& next,
                    std::string& why);

// Where the task in `payload` stands (ical::standsLater) when the occurrence at its anchor is
// done by its exception, the `anchorException`-th of `exceptions` (their payloads; `done` as
// above) and the task itself is not (`taskDone` false). False when it stands at its anchor.
bool standsLater(std::string_view payload, const std::vector<std::string_view>& exceptions,
                 const std::vector<bool>& done, int anchorException, bool taskDone,
                 ical::LaterOccurrence& later);

// An exception of its own for the occurrence the task in `payload` stands at when that is a
// later one than its anchor's (see standsLater; `exceptions` and `done` as there) that has
// none: the task as it is at that occurrence (DTSTART and DUE moved there, absolute alarms moved
// as much) with that occurrence's RECURRENCE-ID, without RRULE, RDATE and EXDATE; a change of
// that occurrence's dates is made to it alone, as on the other stores. Nothing when the task
// stands at its anchor, or that occurrence has its exception.
std::optional<std::string> laterException(std::string_view payload,
                                          const std::vector<std::string_view>& exceptions,
                                          const std::vector<bool>& done);

}  // namespace reminders::akonadi
