// The helper's permission towards the reminders store: status names, the two access commands and
// the gate every other command passes.
#pragma once

#include <chrono>
#include <string_view>

#include "store/store.h"

namespace reminders {

// `status`: answers {"status": name}, or "timeout" when the store did not answer the question in
// time. Makes no store instance.
[[noreturn]] void cmdStatus(Platform& platform);

// `request`: sends the access request that fits the system, waits `deadline` from the return of
// the request call, and answers {"granted": flag, "status": name read afterwards}, or "timeout"
// (also when the completion says the store did not answer in time);
// "failed" when the store could not send the request.
[[noreturn]] void cmdRequest(Platform& platform, Store& store, std::chrono::nanoseconds deadline);

// Returns only when the status name is "authorized"; otherwise ends the run with the
// "not-determined" or "denied" answer, or "timeout" when the store did not answer in time.
void requireAccess(Platform& platform);

}  // namespace reminders
