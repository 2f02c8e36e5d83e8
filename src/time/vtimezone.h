// VTIMEZONE text for a zone of the system, as a file that names the zone needs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "time/system_zone.h"

namespace reminders {

// The zone as an iCalendar VTIMEZONE (BEGIN to END, each line ending in CR LF) with TZID the
// zone's id, holding only the rules that apply from `fromUtcSeconds` on: the observance in force
// then, with the yearly rules that follow it (the file's dates before that instant are not
// covered). Offsets are written +HHMM unless they have seconds. Nothing when ICU cannot write
// the zone.
std::optional<std::string> vtimezoneText(const Zone& zone, int64_t fromUtcSeconds);

}  // namespace reminders
