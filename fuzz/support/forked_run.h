// Runs the helper's real entry point, which ends its process, in a child process per input
// while keeping the fuzzer's coverage feedback.
//
// Children are forked by a small server process that the target starts while the program is
// still being initialized: forking it is several times faster than forking the fuzzer once it
// has grown its tables. libFuzzer learns from the coverage counters of its own process; a
// child starts from zeroed counters, copies them into shared memory when it ends (through the
// process's _Exit, which every answer ends with), and the fuzzer's process adds them to its own
// before the input's run is over.
#pragma once

#include <string>
#include <string_view>

#include "support/child_run.h"

namespace reminders::fuzz {

using testing::ChildResult;

// What a child runs: it gets the payload of runCounted and should end the process.
using ChildBody = void (*)(std::string_view payload);

// Starts the server whose children run `body`. Call it once, from a namespace-scope
// initializer of the target (`const bool kServer = startForkServer(&body);`). Returns true.
bool startForkServer(ChildBody body);

// Runs the body with `payload` in a fresh child, as testing::runCallInChild runs a call, with
// the child's coverage counted.
ChildResult runCounted(std::string_view payload);

// Aborts (so libFuzzer saves the input) with `what` and the child's output when `ok` is false.
void require(bool ok, const std::string& what, const ChildResult& r);

// Checks what every run of the helper must show its host: it exited by itself with 0 or 1,
// wrote nothing on standard error, and wrote exactly one line that is either compact JSON with
// "ok" matching the exit status or the fixed fallback line.
void requireOneAnswer(const ChildResult& r);

}  // namespace reminders::fuzz
