// Following a recurrence rule of frequency WEEKLY or finer (DAILY, HOURLY, MINUTELY, SECONDLY)
// in wall-clock time, without stepping through the periods its BY parts exclude.
//
// libical walks such rules one period at a time, so a rule that is weekly in effect but written
// as SECONDLY ("every second of Mondays at 09:00:00") takes 604,800 steps from one occurrence to
// the next, and it ignores BYSETPOS in WEEKLY and finer rules. This search skips whole days the
// day parts exclude (BYMONTH, BYYEARDAY, BYMONTHDAY, BYDAY), and within a day it visits only
// the hours, minutes or seconds that both the time parts and the INTERVAL allow. BYSETPOS picks
// from each period's set (a week, a day, an hour, a minute) as RFC 5545 has it.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ical/zones.h"

namespace reminders::ical {

class RuleSearch {
 public:
  enum class Step {
    kFound,        // the next occurrence
    kEnded,        // no occurrence up to the limit
    kBeyondReach,  // the search gave up before the limit (see kMaxWork)
  };

  // Work units (days, periods and candidates looked at) one search may spend before it gives
  // up, some ten milliseconds on today's machines: for the rules that cannot be skipped through
  // (an INTERVAL that day boundaries do not divide, with parts that exclude nearly all of its
  // periods).
  static constexpr int64_t kMaxWork = 4'000'000;

  // Whether `rule` is one this search is meant for: WEEKLY or finer.
  static bool handles(const icalrecurrencetype& rule);

  // The search of `rule` from `start`, its first occurrence (a day at midnight when `isDate`),
  // up to `limit` (inclusive). Its COUNT and UNTIL are not looked at: the caller applies them.
  // Nothing when the rule has a part that does not apply to its frequency (BYWEEKNO; BYYEARDAY
  // in DAILY or WEEKLY; BYMONTHDAY in WEEKLY; a BYDAY with a position), a leap month, a calendar
  // other than the Gregorian, an INTERVAL below 1, or a frequency finer than DAILY or time
  // parts on a series of dates.
  static std::optional<RuleSearch> make(const icalrecurrencetype& rule, const WallClock& start,
                                        bool isDate, const WallClock& limit);

  // The next occurrence after `start` and after the one it gave before, in `out`.
  Step next(WallClock& out);

 private:
  RuleSearch() = default;

  bool dayPasses(int64_t day) const;
  // Fills pending_ with the occurrences of `day` (finer rules) or of the period that starts on it
  // (DAILY, WEEKLY), in order.
  void fillDay(int64_t day);
  void fillPeriod(const std::vector<int64_t>& days);
  void addSelected(std::vector<int64_t>& set);

  int freq_ = 0;      // icalrecurrencetype_frequency
  int64_t unit_ = 1;  // seconds of one period, finer than DAILY
  int64_t interval_ = 1;
  int64_t start_ = 0;  // wall-clock seconds since 1970-01-01T00:00:00
  int64_t limit_ = 0;
  int64_t firstPeriod_ = 0;  // finer than DAILY: the start of the period of `start_`
  int64_t day_ = 0;          // the next day (or period's first day) to look at
  int weekStart_ = 0;        // 0 for Monday to 6 for Sunday
  std::vector<int> seconds_, minutes_, hours_;  // the parts, sorted; empty when absent
  std::vector<int> monthDays_, yearDays_, setPos_;
  uint16_t months_ = 0;   // bit m for month m; 0 when absent
  uint8_t weekdays_ = 0;  // bit d for weekday d (0 for Monday); 0 when absent
  int64_t work_ = 0;
  std::vector<int64_t> pending_;  // occurrences found, not yet given out, in order
  size_t taken_ = 0;
  int64_t last_ = 0;  // the last occurrence given out, or the start
};

}  // namespace reminders::ical
