// What the desktop store answers when a call to EDS fails.
#pragma once

#include <gio/gio.h>

#include <string>

#include "store/eds/bounded_call.h"
#include "store/eds/libecal.h"
#include "store/types.h"

namespace reminders::eds {

// A failure told by the helper's own sentence.
StoreError described(std::string message, bool timedOut = false);

// A call that had no answer within its bound. The command answers for it in words of its own,
// so it carries none.
StoreError noAnswer();

// Whether the error says EDS itself is gone (off the bus, or the connection closed), rather than
// that one call or one list failed.
bool storeGone(const Libecal& lib, const GError* e);

// What a failed call answers: EDS's own messages are translated for the desktop's language, so
// the helper says in English what happened and names EDS's error by its domain and code.
StoreError storeError(const Libecal& lib, const CallResult& call);

}  // namespace reminders::eds
