// The offsets of one time zone over time, as the system's tz database gives them: a list of
// transitions and, for instants after the last one, a rule in POSIX TZ form. Every answer is the
// one the C library's localtime gives for the same data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "time/posix_tz.h"

namespace reminders {

// What a zone's clocks show during one stretch of time.
struct ZonePeriod {
  int64_t offset = 0;  // seconds east of UTC
  bool isDaylight = false;
  std::string abbreviation;

  bool operator==(const ZonePeriod&) const = default;
};

class ZoneRules {
 public:
  // Periods in force from each transition on (`at` ascending, seconds since 1970 UTC), and the
  // rule that follows the last one; before the first transition `initial` holds. Without
  // transitions `initial` holds at all times.
  struct Transition {
    int64_t at;
    size_t period;  // index into the periods
  };
  ZoneRules(std::vector<ZonePeriod> periods, size_t initial, std::vector<Transition> transitions,
            std::optional<PosixTz> rule);

  // A zone that follows a POSIX rule at all times.
  explicit ZoneRules(PosixTz rule);

  // The period in force at an instant.
  ZonePeriod periodAt(int64_t utcSeconds) const;
  int64_t offsetAt(int64_t utcSeconds) const { return periodAt(utcSeconds).offset; }

  // The first instant after `utcSeconds` at which the period changes, or nothing when none
  // ever comes.
  std::optional<int64_t> nextChange(int64_t utcSeconds) const;

  // The instant that a wall-clock time (seconds since 1970 counted in local time) names. A time
  // that occurs twice is its later occurrence; a time that the zone skips is read with the offset
  // in force before the gap, so it lands that far after the change.
  int64_t utcFromLocal(int64_t localSeconds) const;

  const std::vector<ZonePeriod>& periods() const { return periods_; }
  const std::vector<Transition>& transitions() const { return transitions_; }
  const std::optional<PosixTz>& rule() const { return rule_; }

 private:
  ZonePeriod ruleState(int64_t utcSeconds) const;
  std::optional<int64_t> ruleNextChange(int64_t utcSeconds) const;
  // Files written for readers without the rule ("fat" TZif) list decades of transitions that the
  // rule gives anyway; leaving them to the rule gives the same answers, and ICU yearly rules
  // from the first of them on.
  void dropTransitionsTheRuleGives();

  std::vector<ZonePeriod> periods_;
  size_t initial_ = 0;
  std::vector<Transition> transitions_;
  std::optional<PosixTz> rule_;
  bool ruleOnly_ = false;  // a TZ rule of its own, not a TZif file's footer
};

// Reads a TZif file (RFC 8536; the 64-bit data of every version after the first). Nothing
// when the data is malformed or holds leap-second records, whose clock this helper does not
// keep.
std::optional<ZoneRules> readTzif(std::string_view bytes);

}  // namespace reminders
