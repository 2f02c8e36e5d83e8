// Zone rules in the POSIX TZ form ("CET-1CEST,M3.5.0,M10.5.0/3", "<+03>-3"), read and applied as
// the GNU C library does: a TZ variable that names no zone file, and the footer of a TZif file,
// which gives the rule for instants after its last transition.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reminders {

// The day and time a change between standard and daylight time happens in a year.
struct PosixTzChange {
  // kJulian: "Jn", day n of 1 to 365 with February 29 never counted; kZeroBased: "n", day n of 0
  // to 365 counting February 29; kMonthWeek: "Mm.w.d", weekday d (0 Sunday) of week w (5: the
  // last) of month m.
  enum class Kind { kJulian, kZeroBased, kMonthWeek };
  Kind kind = Kind::kMonthWeek;
  int day = 0;  // n, or d for kMonthWeek
  int month = 0, week = 0;
  // Local time of day of the change, in the time in effect before it; may be negative or beyond
  // a day ("M3.5.0/-1", "M3.4.4/26").
  int64_t seconds = 2 * 3600;
};

struct PosixTz {
  std::string standardName;
  int64_t standardOffset = 0;  // seconds east of UTC
  // Without daylight time the zone keeps the standard offset all year.
  bool hasDaylight = false;
  std::string daylightName;
  int64_t daylightOffset = 0;
  PosixTzChange start, end;  // into daylight time, back to standard time

  // The offset east of UTC, and whether it is daylight time, at `utcSeconds`. The year of a
  // change is the UTC year of the instant asked about and the zone is in daylight time between
  // that year's start and end (outside them when the end comes first, as in the southern
  // hemisphere), exactly as the C library's localtime computes it.
  struct State {
    int64_t offset;
    bool isDaylight;
  };
  State stateAt(int64_t utcSeconds) const;

  // The instant of `change` in UTC year `year`, given the offset in effect before it.
  static int64_t changeInstant(const PosixTzChange& change, int64_t year, int64_t offsetBefore);
};

// Reads a TZ value in POSIX form: a standard name (three or more letters, or <...> of letters,
// digits, '+' and '-'), an offset west of UTC ([+-]hh[:mm[:ss]]), and optionally a daylight
// name, its offset (one hour east of standard when left out) and ",start[/time],end[/time]".
// A daylight name without rules takes the United States' rules (M3.2.0,M11.1.0). Nothing when
// the text is not of this form, which the C library then reads as UTC.
std::optional<PosixTz> parsePosixTz(std::string_view text);

}  // namespace reminders
