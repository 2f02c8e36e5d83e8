// close and reopen.
#pragma once

#include "flags/flags.h"
#include "store/store.h"

namespace reminders {

// Makes the completed flag of the reminder that --id names equal to `completed` and saves it.
// The lookup's refusals come first (see writableReminder); a reminder already in that state is
// answered {"ok":true} without a save.
[[noreturn]] void cmdSetCompleted(Store& store, const FlagMap& flags, bool completed);

}  // namespace reminders
