// forward: moves a reminder to another due day.
#pragma once

#include <optional>

#include "flags/flags.h"
#include "store/store.h"

namespace reminders {

// The day of a due text: exactly four ASCII digits, "-", two ASCII digits, "-", two ASCII
// digits, with nothing before or after (no blank, no final line terminator), naming a day that
// exists in the Gregorian calendar of the process's time zone. The result holds year, month and
// day only. Nothing for any other text.
std::optional<DateComponents> dayFromFlag(const Text& due);

// Reads --due (checked before the reminder is looked up), finds the reminder with
// writableReminder, gives it the new due day with its old time of day and time zone, pulls a
// start later than the new due back onto it, moves alarms set for a fixed instant by the same
// number of local calendar days, and saves.
[[noreturn]] void cmdForward(Store& store, const FlagMap& flags);

}  // namespace reminders
