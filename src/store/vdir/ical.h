// The iCalendar pieces the local store shares with the desktop store (src/ical/: content lines,
// date values, zones, a series' next occurrence), by their short names in the local store.
#pragma once

#include "ical/content_lines.h"
#include "ical/ical_time.h"
#include "ical/occurrence.h"
#include "ical/rule_search.h"
#include "ical/zones.h"

namespace reminders::vdir {
using namespace reminders::ical;
}  // namespace reminders::vdir
