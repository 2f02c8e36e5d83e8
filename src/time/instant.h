// Points in time as the helper passes them around.
#pragma once

#include <chrono>

namespace reminders {

// An absolute point in time, microseconds since the Unix epoch (UTC).
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

}  // namespace reminders
