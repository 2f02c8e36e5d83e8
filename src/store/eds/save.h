// How the desktop store writes a changed task back to EDS.
#pragma once

#include <optional>

#include "store/store.h"

namespace reminders::eds {

struct Session;

// Writes the changes made to `reminder`, a reminder of the desktop store read whole (see
// itemOf), back to EDS; false with `error` set when they could not be saved.
bool saveReminder(Session& session, Reminder& reminder, std::optional<StoreError>& error);

}  // namespace reminders::eds
