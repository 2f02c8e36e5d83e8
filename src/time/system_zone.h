// The one source of time zones for the whole helper: the system's tz database (TZif files under
// /usr/share/zoneinfo, or $TZDIR), with ICU's built-in data only for a name the system does not
// have, and the process's own zone from TZ.
#pragma once

#include <unicode/uversion.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "time/zone_rules.h"

U_NAMESPACE_BEGIN
class BasicTimeZone;
U_NAMESPACE_END

namespace reminders {

class Zone {
 public:
  Zone(std::string id, ZoneRules rules);
  // A zone that ICU reads (a name only ICU has, a file's own VTIMEZONE): offsets come from ICU.
  Zone(std::string id, std::unique_ptr<icu::BasicTimeZone> icuZone);
  ~Zone();
  Zone(const Zone&) = delete;
  Zone& operator=(const Zone&) = delete;

  // The name the zone was asked for by ("Europe/Berlin"), or for the process's zone when TZ
  // gives no name, the text of TZ.
  const std::string& id() const { return id_; }

  // The offset east of UTC, in seconds, at an instant (seconds since 1970 UTC).
  int64_t offsetAt(int64_t utcSeconds) const;

  // The instant a wall-clock time names (seconds since 1970 counted in local time): a time that
  // occurs twice is its later occurrence, one that the zone skips is read with the offset before
  // the gap, as ICU's lenient calendar reads them.
  int64_t utcFromLocal(int64_t localSeconds) const;

  // The zone's transitions and rule: for an ICU zone, its transitions up to 2200, read on first
  // use. Thread-safe.
  const ZoneRules& rules() const;

  // A new ICU zone with the same rules and id, for ICU's calendars and VTIMEZONE writer; null
  // when ICU cannot make one. Thread-safe.
  std::unique_ptr<icu::BasicTimeZone> icuZone() const;

 private:
  std::string id_;
  mutable std::once_flag rulesOnce_, icuOnce_;
  mutable std::optional<ZoneRules> rules_;
  mutable std::unique_ptr<icu::BasicTimeZone> icu_;  // the prototype icuZone copies
  bool fromIcu_;
};

// Whether `name` may be looked up in the zone folder: the shape of a zone name (ASCII letters,
// digits and "/_+-.", starting with an upper-case letter, no empty, "." or ".." part), so a name
// taken from a file can never lead outside the folder.
bool isZoneName(std::string_view name);

// The zone of that IANA name (exact letter case): the system's TZif file when it has one, else
// ICU's zone, else null. Zones are read once per process. Thread-safe.
std::shared_ptr<const Zone> zoneNamed(std::string_view name);

// A zone defined by iCalendar VTIMEZONE text (from its BEGIN line to its END line), known by
// `id`. ICU reads it and keeps yearly rules as rules, so no observance is ever expanded one
// occurrence at a time. Text ICU cannot read (a rule other than yearly, such as one repeating
// every minute) still gives a zone when all its observances have the same TZOFFSETTO: that fixed
// offset. Null otherwise.
std::shared_ptr<const Zone> zoneFromVtimezone(std::string id, std::string_view text);

// Makes `name` a zone date components may carry, for a store that gives out components in a
// zone it defines itself: the VTIMEZONE text is read (zoneFromVtimezone) when
// zoneForComponents first asks for it. A later definition of the name replaces the earlier.
// Thread-safe.
void defineComponentsZone(const std::string& name, std::string_view vtimezone);

// The zone of date components' time-zone name: the process's zone under its own id, else
// zoneNamed, else a zone defined by defineComponentsZone; null when none has that name.
std::shared_ptr<const Zone> zoneForComponents(std::string_view name);

// The names of the zones the system lists (tzdata.zi: zones and links), read once; empty when
// the system has no such list.
const std::vector<std::string>& systemZoneNames();

// The process's zone as the C library reads TZ: unset, the zone of /etc/localtime; empty,
// UTC; otherwise, after one leading ':' is dropped, a zone file (a name under the zone folder,
// or an absolute path), else a POSIX rule, else UTC. Read on first use; never null.
// Thread-safe.
std::shared_ptr<const Zone> processZone();

// Reads TZ again on the next processZone, for a process whose environment has changed (the
// C library's tzset).
void reloadProcessZone();

}  // namespace reminders
