// What the desktop store answers when a call to EDS fails.
#pragma once

#include <gio/gio.h>

#include <optional>

#include "store/eds/bounded_call.h"
#include "store/eds/libecal.h"
#include "store/outcome.h"
#include "store/types.h"

namespace reminders::eds {

// Whether the error says EDS itself is gone (off the bus, or the connection closed), rather than
// that one call or one list failed.
bool storeGone(const Libecal& lib, const GError* e);

// What a failed call answers: EDS's own messages are translated for the desktop's language, so
// the helper says in English what happened and names EDS's error by its domain and code.
Outcome failureOf(const Libecal& lib, const CallResult& call);

// A failure as the seam's error: its sentence as the description, none for no answer in time;
// no error at all for a failure without words (one the command has answered for already).
std::optional<StoreError> storeErrorOf(const Outcome& failure);

}  // namespace reminders::eds
