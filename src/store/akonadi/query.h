// How KDE's store asks Akonadi for the tasks of a predicate.
#pragma once

#include <optional>

#include "store/akonadi/session.h"
#include "store/store.h"

namespace reminders::akonadi {

// The tasks of the predicate's lists (every list when it names none) that match it, ordered by
// identifier; none with `error` set when a list cannot be read.
std::optional<ReminderArray> query(Session& session, const ReminderPredicate& predicate,
                                   std::optional<StoreError>& error);

}  // namespace reminders::akonadi
