// How the desktop store asks EDS for the tasks of a predicate, and delivers them as records.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/eds/session.h"
#include "store/eds/task.h"
#include "store/store.h"

namespace reminders::eds {

// The iCalendar form of an instant for EDS's queries, cut to the second.
std::string queryTime(Instant at);

// EDS tests each component of its results against the query by itself, a series' exceptions
// apart from their task; but the state a repeating task shows may be that of the exception for
// its current occurrence (see showCurrent). So the query takes every component of a series
// (has-recurrences? holds for a task with a rule or RDATE and for an exception), and matches()
// decides on the task with its exception. Tasks that do not repeat are chosen by EDS alone.
std::string querySexp(const ReminderPredicate& p);

// An exception is no task of its own: it is read with its task.
bool matches(const ReminderPredicate& p, const TaskFields& f);

// A task a query found, with its identifier.
struct Found {
  std::shared_ptr<EdsList> list;
  TaskFields fields;
  std::string id;
};

// The tasks of the predicate's lists that match it, into `all`, ordered by identifier (by their
// UTF-8 bytes, that is by code point); fails when a list cannot be read.
Outcome query(const std::shared_ptr<Session>& session, const ReminderPredicate& predicate,
              std::vector<Found>& all);

// The records of what a query found, straight from the tasks as libecal handed them over: no
// reminder objects, no text conversions.
std::unique_ptr<RecordStream> recordsOf(std::vector<Found> found, RecordKind kind);

}  // namespace reminders::eds
