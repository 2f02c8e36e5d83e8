// The EventKit backend: the seam over Apple's EventKit framework (macOS), or over the stand-in
// EventKit of the tests on Linux.
#pragma once

#include <memory>

#include "store/store.h"

namespace reminders {

// The platform of the EventKit store; each store it makes holds an event store of its own.
std::unique_ptr<Platform> makeEventKitPlatform();

}  // namespace reminders
