// The members that the open and the completed records share.
#pragma once

#include "answer/answer.h"
#include "store/store.h"

namespace reminders {

// {"id", "title", "group"} of a reminder, in that order, each through jsonSafe: the reminder's
// identifier, its title and the identifier of its list; a missing text (or list) gives "".
Json reminderRecord(const Reminder& reminder);

}  // namespace reminders
