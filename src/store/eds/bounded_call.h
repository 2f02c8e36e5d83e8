// The bounds on the calls to the desktop's task store. Every call the store makes takes the
// cancellable of a BoundedCall (gio/bounded_call.h), cancelled when its bound passes.
#pragma once

#include <chrono>

#include "gio/bounded_call.h"

namespace reminders::eds {

using gio::BoundedCall;
using gio::CallResult;
using gio::callWithin;

// Bounds for calls that the contract gives no deadline of their own: looking up the registry,
// a list or a task, and a save.
inline constexpr std::chrono::milliseconds kCallBound{10000};
// Opening a list and querying it, the same bound as the query's whole answer.
inline constexpr std::chrono::milliseconds kQueryBound{15000};

}  // namespace reminders::eds
