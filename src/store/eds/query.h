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
