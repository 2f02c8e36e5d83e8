// `completed`: the reminders completed at or after a given instant.
#pragma once

#include <chrono>

#include "flags/flags.h"
#include "store/store.h"

namespace reminders {

// Reads the required --since as an internet date-time (with a fraction first, then without),
// then queries the completed reminders of the lists that --lists selects from that instant on,
// and answers with one record {"id", "title", "group", "completedAt"} per delivered reminder
// whose completion instant is at or after since, in the store's order; "completedAt" is in UTC
// with milliseconds. Ends the run with "bad-args" for a missing or malformed --since (checked
// before the lists), the empty-selection answer, the timeout answer after `fetchDeadline`, or
// the success answer.
[[noreturn]] void cmdCompleted(Store& store, const FlagMap& flags,
                               std::chrono::nanoseconds fetchDeadline);

}  // namespace reminders
