// The open and completed records of a reminder object (see answer/records.h for the encoding).
#pragma once

#include <string>

#include "answer/records.h"
#include "store/store.h"

namespace reminders {

// Appends the open record of `reminder`: its identifier, title, its list's identifier and due.
void appendOpenRecord(std::string& out, const Reminder& reminder);

// Appends the completed record of `reminder`, completed at `completedAt`.
void appendCompletedRecord(std::string& out, const Reminder& reminder, Instant completedAt);

}  // namespace reminders
