// The helper's entry: one command line, one operation, one answer.
#pragma once

#include "store/deadlines.h"
#include "store/store.h"

namespace reminders {

// Reads the command line, checks it, makes the store instance from `platform`, passes the
// access gate and hands the run to the command's handler. Ends the process with the answer; when
// memory runs out on this thread, with "failed" and "The helper ran out of memory.".
[[noreturn]] void runHelper(int argc, const char* const* argv, Platform& platform,
                            const Deadlines& deadlines);

}  // namespace reminders
