// Every time-zone question of iCalendar data, whichever store holds it: which zone a TZID
// names, the instant of a wall clock time in a zone (a system zone, or a VTIMEZONE the data
// defines), and the VTIMEZONE text a save adds for a zone the data lacks. The zones come from
// the helper's one zone source (time/system_zone.h): the system's tz database first.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "time/instant.h"
#include "time/system_zone.h"

namespace reminders::ical {

// The IANA name behind a TZID: libical's "/freeassociation.sourceforge.net/" prefixes are
// dropped; a zone name the system's database (or, failing that, ICU) has is kept as written; a
// Windows zone name is mapped to its IANA zone; a name that differs from a listed zone only in
// ASCII letter case becomes that zone's name. Nothing for any other name, and for any name with
// a control character.
std::optional<std::string> ianaZoneName(std::string_view tzid);

// Whether `id` names a zone exactly as written (zoneNamed).
bool isSystemZone(const std::string& id);

// Whether a TZID holds a control character (NUL included): such a TZID names no zone at all,
// neither the system's nor one of the file's own.
bool hasControlCharacter(std::string_view tzid);

// A TZID as a small index into the process's table of zone names (see zoneName).
struct ZoneRef {
  uint16_t index;
  bool known;  // an IANA zone, by its IANA name; else the TZID as written
};

// The zone a TZID names, remembered by the thread's TzidLookups while it holds one. An IANA
// name and a TZID kept as written never share an index: a name kept as written is one that no
// system zone has. Nothing when the table is full (TZIDs kept as written may only fill part of
// it, so that a store full of made-up names leaves room for every IANA zone). Thread-safe.
std::optional<ZoneRef> zoneForTzid(std::string_view tzid);

// The zone a date's TZID names: nothing for a TZID with a control character (see
// hasControlCharacter), else zoneForTzid. The thread's TzidLookups remembers the last few TZIDs
// it was asked for by their text, so that the dates of a store, which name the same few zones
// over and over, are resolved by comparing bytes.
std::optional<ZoneRef> zoneForDateTzid(std::string_view tzid);

// The TZIDs zoneForTzid resolved on this thread, remembered while this object lives (on the
// thread that made it): files repeat the same few zones, and resolving a name asks ICU several
// questions. Held by a thread that reads many files; not a thread_local object, since glibc
// allocates to register such an object's destructor and ends the process when it cannot.
class TzidLookups {
 public:
  TzidLookups();
  ~TzidLookups();
  TzidLookups(const TzidLookups&) = delete;
  TzidLookups& operator=(const TzidLookups&) = delete;

 private:
  friend std::optional<ZoneRef> zoneForTzid(std::string_view tzid);
  friend std::optional<ZoneRef> zoneForDateTzid(std::string_view tzid);
  std::unordered_map<std::string, std::optional<ZoneRef>> resolved_;
  // The last TZIDs zoneForDateTzid resolved, none of them with a control character.
  struct Recent {
    std::string tzid;
    std::optional<ZoneRef> ref;
  };
  std::array<Recent, 4> recent_;
  size_t recentCount_ = 0;  // how many of recent_ are filled
  size_t recentNext_ = 0;   // the one to fill next
  TzidLookups* previous_;
};

// The name of the zone with that index. Thread-safe.
const std::string& zoneName(uint16_t index);

// A time of day on a day of the Gregorian calendar, as a clock on the wall shows it. Of two
// valid ones (each field in its range), the earlier compares less.
struct WallClock {
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

  auto operator<=>(const WallClock&) const = default;
};

// The instant a wall clock time names in `zone`, with the proleptic Gregorian calendar for every
// date, as iCalendar has it. A time the zone skips is read with the offset before the gap, one it
// repeats is the later one.
Instant instantIn(const Zone& zone, const WallClock& time);

// The same in the zone `zone` (an IANA name), or in the process's zone when `zone` is null.
// Nothing when there is no such zone.
std::optional<Instant> instantInZone(const std::string* zone, const WallClock& time);

// The wall clock time of an instant in `zone`.
WallClock wallClockIn(const Zone& zone, Instant instant);

// The instant a wall clock time names by a file's own definition of its zone: `vtimezone` is
// the text of that VTIMEZONE, from its BEGIN line to its END line (see zoneFromVtimezone).
// Nothing when it gives no zone. Thread-safe.
std::optional<Instant> instantInVtimezone(std::string_view vtimezone, const WallClock& time);

// The wall clock time an instant shows in the zone `zone` (an IANA name), or in the process's
// zone when `zone` is null; fractions of a second are dropped. Nothing when there is no such
// zone.
std::optional<WallClock> wallClockInZone(const std::string* zone, Instant instant);

// The same by a file's own definition of its zone (see instantInVtimezone). Thread-safe.
std::optional<WallClock> wallClockInVtimezone(std::string_view vtimezone, Instant instant);

// The VTIMEZONE text for an IANA zone, with the bare zone name as TZID, holding the rules from
// the start of year `fromYear` on (see vtimezoneText in time/vtimezone.h), each line ended by
// CR LF when `crlf`, else by LF; nothing when there is no such zone.
std::optional<std::string> vtimezoneForFile(const std::string& zone, int64_t fromYear, bool crlf);

}  // namespace reminders::ical
