// `open`: the reminders not yet completed, with their due days.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cli/flags.h"
#include "store/store.h"

namespace reminders {

// "YYYY-MM-DD" of due components (printf's "%04ld-%02ld-%02ld" on the fields as stored, not
// checked against a calendar), or nothing when the components, their year, month or day are
// missing.
std::optional<std::string> dueDay(const std::optional<DateComponents>& due);

// Queries the incomplete reminders of the lists that --lists selects (every list when it is
// absent or empty) and answers with one record {"id", "title", "group", "due"} per delivered
// reminder that is not completed, in the store's order. Ends the run with the empty-selection
// answer, the timeout answer after `fetchDeadline`, or the success answer.
[[noreturn]] void cmdOpen(Store& store, const FlagMap& flags,
                          std::chrono::nanoseconds fetchDeadline);

}  // namespace reminders
