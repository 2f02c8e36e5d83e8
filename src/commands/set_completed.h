// close and reopen.
#pragma once

#include "flags/flags.h"
#include "store/store.h"

namespace reminders {

// The state close and reopen give a reminder.
enum class ReminderState { kOpen, kCompleted };

// Gives the reminder that --id names the state `state` (close: kCompleted, reopen: kOpen) and
// saves it. The lookup's refusals come first (see writableReminder); a reminder already in that
// state is answered {"ok":true} without a save.
[[noreturn]] void cmdSetCompleted(Store& store, const FlagMap& flags, ReminderState state);

}  // namespace reminders
