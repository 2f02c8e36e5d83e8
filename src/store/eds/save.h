// How the desktop store writes a changed task back to EDS.
#pragma once

#include "store/outcome.h"
#include "store/store.h"

namespace reminders::eds {

struct Session;

// Writes the changes made to `reminder`, a reminder of the desktop store read whole (see
// readItem), back to EDS. A failure without a message is one the command has answered already.
Outcome saveReminder(Session& session, Reminder& reminder);

}  // namespace reminders::eds
