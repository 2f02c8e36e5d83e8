// The members that the open and the completed records share.
#pragma once

#include "answer/answer.h"
#include "store/store.h"

namespace reminders {

// {"id", "title", "group"} of a reminder, in that order, each through jsonSafe: the reminder's
// identifier, its title and the identifier of its list; a missing text (or list) gives "".
Json reminderRecord(const Reminder& reminder);

// About how long an encoded open or completed record is, to size the answer line up front.
inline constexpr size_t kRecordBytesHint = 128;

}  // namespace reminders
