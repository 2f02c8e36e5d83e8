// `open`: the reminders not yet completed, with their due days.
#pragma once

#include <chrono>

#include "flags/flags.h"
#include "store/store.h"

namespace reminders {

// Queries the incomplete reminders of the lists that --lists selects (every list when it is
// absent or empty) and answers with one record {"id", "title", "group", "due"} per delivered
// reminder that is not completed, in the store's order. Ends the run with the empty-selection
// answer, the timeout answer after `fetchDeadline`, or the success answer.
[[noreturn]] void cmdOpen(Store& store, const FlagMap& flags,
                          std::chrono::nanoseconds fetchDeadline);

}  // namespace reminders
