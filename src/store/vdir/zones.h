// Every time-zone question of the local store: which zone a TZID names, the instant of a wall
// clock time in a zone (a system zone, or a VTIMEZONE a file defines), and the VTIMEZONE text a
// save adds for a zone the file lacks. The zone data comes from ICU and libical; nothing else in
// the store uses either for zones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/types.h"

namespace reminders::vdir {

// The IANA name behind a TZID: libical's "/freeassociation.sourceforge.net/" prefixes are
// dropped; a system zone identifier is kept as written; a Windows zone name is mapped to its
// IANA zone; a name that differs from a system zone identifier only in ASCII letter case
// becomes that identifier. Nothing for any other name.
std::optional<std::string> ianaZoneName(std::string_view tzid);

// Whether `id` is a system zone identifier, exactly as written.
bool isSystemZone(const std::string& id);

// A TZID as a small index into the process's table of zone names (see zoneName).
struct ZoneRef {
  uint16_t index;
  bool known;  // an IANA zone, by its IANA name; else the TZID as written
};

// The zone a TZID names, remembered per thread. An IANA name and a TZID kept as written never
// share an index: a name kept as written is one that no system zone has. Nothing when the
// table is full (TZIDs kept as written may only fill part of it, so that a store full of
// made-up names leaves room for every IANA zone). Thread-safe.
std::optional<ZoneRef> zoneForTzid(std::string_view tzid);

// The name of the zone with that index. Thread-safe.
const std::string& zoneName(uint16_t index);

// A time of day on a day of the Gregorian calendar, as a clock on the wall shows it.
struct WallClock {
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The instant a wall clock time names in the zone `zone` (an IANA name), or in the process's
// default time zone when `zone` is null; the Gregorian calendar is used for every date, as
// iCalendar does. Nothing when the zone cannot be made.
std::optional<Instant> instantInZone(const std::string* zone, const WallClock& time);

// The instant a wall clock time names by a file's own definition of its zone: `vtimezone` is
// the text of that VTIMEZONE, from its BEGIN line to its END line. Nothing when it does not
// parse as a VTIMEZONE or has no STANDARD or DAYLIGHT rule. Thread-safe.
std::optional<Instant> instantInVtimezone(std::string_view vtimezone, const WallClock& time);

// The VTIMEZONE text for an IANA zone, with the bare zone name as TZID, each line ended by CR LF
// when `crlf`, else by LF; nothing when the zone data has no rules for it.
std::optional<std::string> vtimezoneText(const std::string& zone, bool crlf);

}  // namespace reminders::vdir
