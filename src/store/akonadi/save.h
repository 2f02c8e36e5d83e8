// How KDE's store writes a changed task back to Akonadi.
#pragma once

#include <optional>

#include "store/akonadi/session.h"
#include "store/store.h"

namespace reminders::akonadi {

// Writes the changes made to `reminder`, a task of this store read by its identifier, back to
// Akonadi; false with `error` set when that fails.
bool saveReminder(Session& session, Reminder& reminder, std::optional<StoreError>& error);

}  // namespace reminders::akonadi
