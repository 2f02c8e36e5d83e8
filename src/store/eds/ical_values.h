// The pieces of libical's components that the desktop store's reader, writer and repeating
// close share: date values as written, TZIDs, property lists.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ical/todo_state.h"

namespace reminders::eds {

// The seconds since 1970 a wall time counts in its own local time (a day: its midnight).
int64_t localSeconds(const icaltimetype& t);

// The wall time (a day when `isDate`) `seconds` counts, as localSeconds counts it.
icaltimetype wallFromSeconds(int64_t seconds, bool isDate);

// The UTC date-time of an instant, in whole seconds since 1970.
icaltimetype utcTime(int64_t unixSeconds);

// The value of a date property as written: libical resolves no zone for a TZID it was given no
// VTIMEZONE for, so the fields are the wall time and the TZID is read apart.
icaltimetype timeOf(icalproperty* p);

// The TZID parameter of a property, as written; absent when it has none.
std::optional<std::string> tzidOf(icalproperty* p);

// The zone name date components carry for a TZID: the IANA zone it names as the local store reads
// TZIDs (libical's prefixes dropped, Windows names mapped, letter case mended; see
// ical::ianaZoneName); else the TZID as written (a zone the store may define from EDS's
// VTIMEZONE, see defineComponentsZone).
std::string zoneNameOfTzid(std::string_view tzid);

// The properties of one kind, in order.
std::vector<icalproperty*> propertiesOf(icalcomponent* c, icalproperty_kind kind);

// Removes (and frees) every property of one kind.
void removeAll(icalcomponent* c, icalproperty_kind kind);

// Writes `lines` (see ical::LineChange) into the component `c`: each in place of every property
// of its name, one whose value is empty only removing them.
void writeLines(icalcomponent* c, const std::vector<ical::LineChange>& lines);

// Whether a VALARM is a location alarm (X-APPLE-PROXIMITY): its TRIGGER is a placeholder, not
// an instant.
bool isLocationAlarm(icalcomponent* alarm);

}  // namespace reminders::eds
