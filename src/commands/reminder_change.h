// The lookup and the save every change command (close, reopen, forward) goes through.
#pragma once

#include <memory>

#include "flags/flags.h"
#include "store/store.h"

namespace reminders {

// The reminder that --id names, in a list that allows changes. The identifier is passed to the
// store exactly as typed. Ends the run with "bad-args" when --id is missing or empty,
// "failed" when the store could not look it up (with the store's description of the error, else
// "Reminders could not be read."), "not-found" when the store has no item of that identifier or
// the item is not a reminder, and "read-only" when the reminder has no list or its list does not
// allow changes. Never returns null.
std::shared_ptr<Reminder> writableReminder(Store& store, const FlagMap& flags);

// Saves the reminder (committed at once) and answers {"ok":true} on success. A refused save
// answers "failed" with the store's description of the error as it is (empty included), or
// "Reminders did not save the change." when the store gave no error or no description.
[[noreturn]] void save(Store& store, Reminder& reminder);

}  // namespace reminders
