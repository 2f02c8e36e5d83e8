/*
 * Walks the members of a SECONDLY to WEEKLY recurrence rule in ascending order, starting just
 * after the anchor and stopping at a limit. make turns libical's rule into sorted part lists and
 * bit masks, and refuses any rule it can't follow exactly. next then hands out times from
 * pending_, and when that runs dry it expands the period or day at the cursor day_ and moves the
 * cursor on. The fill methods pass each period's times through addSelected, which applies BYSETPOS
 * and drops what is not after last_. Times are plain seconds of wall clock with no zone, so
 * changes of offset play no part here.
 */
#include "ical/rule_search.h"

#include <strings.h>

#include <algorithm>

#include "time/civil.h"

namespace reminders::ical {
namespace {

constexpr int64_t kDay = 86400;

int64_t secondsOf(const WallClock& c) {
  return daysFromCivil(c.year, c.month, c.day) * kDay + c.hour * 3600 + c.minute * 60 + c.second;
}

// Flooring keeps times before 1970 right: -1 gives day -1 and rest 86399, which is 23:59:59 on
// 1969-12-31.
WallClock wallClockOf(int64_t seconds) {
  const auto [days, rest] = floorDivide(seconds, kDay);
  const CivilDay d = civilFromDays(days);
  return {d.year, d.month, d.day, rest / 3600, rest / 60 % 60, rest % 60};
}

// 0 for Monday to 6 for Sunday; 1970-01-01 was a Thursday.
int weekdayOf(int64_t day) { return static_cast<int>(floorDivide(day + 3, 7).remainder); }

// libical's weekday (1 for Sunday to 7 for Saturday) as 0 for Monday to 6 for Sunday.
int fromIcalWeekday(int w) { return (w + 5) % 7; }

// The values of one of libical's BY arrays, up to its end mark.
template <size_t N>
std::vector<int> partValues(const short (&values)[N]) {
  std::vector<int> out;
  for (size_t i = 0; i < N && values[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) out.push_back(values[i]);
  return out;
}

// The order matters later: fillDay looks values up by binary search, and fillPeriod relies on it
// to build its times in ascending order.
std::vector<int> sortedUnique(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// With signedValues, values counting from the end are accepted too, 0 is refused and low is not
// used. An empty list passes.
bool allWithin(const std::vector<int>& v, int low, int high, bool signedValues) {
  return std::all_of(v.begin(), v.end(), [&](int x) {
    return signedValues ? x != 0 && x >= -high && x <= high : x >= low && x <= high;
  });
}

// Rounds up for a positive divisor: 7 by 3 gives quotient 2 and remainder 1, so 3.
int64_t ceilDivide(int64_t value, int64_t divisor) {
  const FloorDivision q = floorDivide(value, divisor);
  return q.quotient + (q.remainder != 0);
}

}  // namespace

bool RuleSearch::handles(const icalrecurrencetype& rule) {
  switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
    case ICAL_MINUTELY_RECURRENCE:
    case ICAL_HOURLY_RECURRENCE:
    case ICAL_DAILY_RECURRENCE:
    case ICAL_WEEKLY_RECURRENCE:
      return true;
    default:
      return false;
  }
}

// An empty result means the rule is refused as a whole, so that no part of it is silently ignored.
// The start itself is never handed out by next, because last_ begins there.
std::optional<RuleSearch> RuleSearch::make(const icalrecurrencetype& rule, const WallClock& start,
                                           bool isDate, const WallClock& limit) {
  if (!handles(rule) || rule.interval < 1) return std::nullopt;
  if (rule.rscale != nullptr && ::strcasecmp(rule.rscale, "GREGORIAN") != 0) return std::nullopt;
  RuleSearch s;
  s.freq_ = rule.freq;
  s.interval_ = rule.interval;
  s.start_ = secondsOf(start);
  s.limit_ = secondsOf(limit);
  s.last_ = s.start_;
  s.weekStart_ = rule.week_start == ICAL_NO_WEEKDAY ? 0 : fromIcalWeekday(rule.week_start);
  s.seconds_ = sortedUnique(partValues(rule.by_second));
  s.minutes_ = sortedUnique(partValues(rule.by_minute));
  s.hours_ = sortedUnique(partValues(rule.by_hour));
  s.monthDays_ = sortedUnique(partValues(rule.by_month_day));
  s.yearDays_ = sortedUnique(partValues(rule.by_year_day));
  s.setPos_ = sortedUnique(partValues(rule.by_set_pos));
  if (!allWithin(s.seconds_, 0, 59, false) || !allWithin(s.minutes_, 0, 59, false) ||
      !allWithin(s.hours_, 0, 23, false) || !allWithin(s.monthDays_, 1, 31, true) ||
      !allWithin(s.yearDays_, 1, 366, true) || !allWithin(s.setPos_, 1, 366, true)) {
    return std::nullopt;
  }
  // True for HOURLY, MINUTELY and SECONDLY, whose periods are shorter than a day. A date has no
  // time of day, so it can't take these or any time part.
  const bool finer = rule.freq != ICAL_DAILY_RECURRENCE && rule.freq != ICAL_WEEKLY_RECURRENCE;
  if (rule.by_week_no[0] != ICAL_RECURRENCE_ARRAY_MAX) return std::nullopt;
  if (!finer && !s.yearDays_.empty()) return std::nullopt;
  if (rule.freq == ICAL_WEEKLY_RECURRENCE && !s.monthDays_.empty()) return std::nullopt;
  if (isDate && (finer || !s.seconds_.empty() || !s.minutes_.empty() || !s.hours_.empty())) {
    return std::nullopt;
  }
  for (const int m : partValues(rule.by_month)) {
    const int month = icalrecurrencetype_month_month(static_cast<short>(m));
    if (icalrecurrencetype_month_is_leap(static_cast<short>(m)) || month < 1 || month > 12) {
      return std::nullopt;
    }
    // Bits 1 to 12 stand for the months, and a mask of 0 means that any month passes.
    s.months_ |= static_cast<uint16_t>(1u << month);
  }
  for (const int d : partValues(rule.by_day)) {
    const int weekday = icalrecurrencetype_day_day_of_week(static_cast<short>(d));
    // A weekday with a position, such as 2MO, has no meaning within a day or a week here, so the
    // rule is refused.
    if (icalrecurrencetype_day_position(static_cast<short>(d)) != 0 || weekday == ICAL_NO_WEEKDAY) {
      return std::nullopt;
    }
    s.weekdays_ |= static_cast<uint8_t>(1u << fromIcalWeekday(weekday));
  }

  // The parts that expand a period and are absent take the start's value, as does a weekly
  // rule's day.
  const int64_t startDay = floorDivide(s.start_, kDay).quotient;
  const auto orStart = [](std::vector<int>& part, int64_t value) {
    if (part.empty()) part.push_back(static_cast<int>(value));
  };
  // Each case adds its own part and falls through to the finer ones. A WEEKLY rule from Tuesday
  // 09:30:00 gets Tuesday, 9, 30 and 0, while an HOURLY one gets only 30 and 0. Its hours_ stays
  // empty, which fillDay reads as any hour.
  switch (rule.freq) {
    case ICAL_WEEKLY_RECURRENCE:
      if (s.weekdays_ == 0) s.weekdays_ = static_cast<uint8_t>(1u << weekdayOf(startDay));
      [[fallthrough]];
    case ICAL_DAILY_RECURRENCE:
      orStart(s.hours_, start.hour);
      [[fallthrough]];
    case ICAL_HOURLY_RECURRENCE:
      orStart(s.minutes_, start.minute);
      [[fallthrough]];
    case ICAL_MINUTELY_RECURRENCE:
      orStart(s.seconds_, start.second);
      break;
    default:
      break;
  }
  s.unit_ = rule.freq == ICAL_HOURLY_RECURRENCE     ? 3600
            : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                    : 1;
  // Intervals are counted from the start of the anchor's period, not from the anchor. HOURLY from
  // 10:20 counts from 10:00, so BYMINUTE=5 gives 11:05 next, and 10:05 is dropped as earlier than
  // the start.
  s.firstPeriod_ = s.start_ - floorDivide(s.start_, s.unit_).remainder;
  // A WEEKLY cursor sits on the first day of the anchor's week. With weeks from Sunday (6) and a
  // Wednesday start (2), 2 - 6 = -4 leaves remainder 3, so it goes back three days to Sunday.
  s.day_ = rule.freq == ICAL_WEEKLY_RECURRENCE
               ? startDay - floorDivide(weekdayOf(startDay) - s.weekStart_, 7).remainder
               : startDay;
  return s;
}

// Each part that is present must accept the day, and an absent one accepts any.
bool RuleSearch::dayPasses(int64_t day) const {
  if (weekdays_ != 0 && (weekdays_ & (1u << weekdayOf(day))) == 0) return false;
  if (months_ == 0 && monthDays_.empty() && yearDays_.empty()) return true;
  const CivilDay c = civilFromDays(day);
  if (months_ != 0 && (months_ & (1u << c.month)) == 0) return false;
  if (!monthDays_.empty()) {
    const int64_t length = daysInMonth(c.year, c.month);
    // Negative values count from the month's end: in a month of 31 days, -1 matches 31 + 1 - 1 =
    // 31. Day 31 simply matches nothing in a shorter month.
    if (std::none_of(monthDays_.begin(), monthDays_.end(),
                     [&](int v) { return v > 0 ? c.day == v : c.day == length + 1 + v; })) {
      return false;
    }
  }
  if (!yearDays_.empty()) {
    const int64_t ordinal = day - daysFromCivil(c.year, 1, 1) + 1;
    const int64_t length = isLeapYear(c.year) ? 366 : 365;
    if (std::none_of(yearDays_.begin(), yearDays_.end(),
                     [&](int v) { return v > 0 ? ordinal == v : ordinal == length + 1 + v; })) {
      return false;
    }
  }
  return true;
}

// Takes the complete, ascending set of one period, since BYSETPOS counts positions in it.
void RuleSearch::addSelected(std::vector<int64_t>& set) {
  if (!setPos_.empty()) {
    std::vector<int64_t> picked;
    const int64_t size = static_cast<int64_t>(set.size());
    for (const int v : setPos_) {
      // In a set of 5, position 1 is index 0 and -1 is index 4. Positions outside the set pick
      // nothing.
      const int64_t at = v > 0 ? v - 1 : size + v;
      if (at >= 0 && at < size) picked.push_back(set[at]);
    }
    // Negative positions sort first, so -1 and 1 pick the last time before the first, and in a set
    // of one both pick the same time.
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    set.swap(picked);
  }
  for (const int64_t t : set) {
    // Dropping used times comes after the selection, so they still count as positions. DAILY at 8,
    // 12 and 18 with BYSETPOS=1 and a start at 12:00 picks 08:00 on the first day, which is
    // dropped, and 18:00 doesn't take its place.
    if (t > last_) pending_.push_back(t);
  }
}

void RuleSearch::fillPeriod(const std::vector<int64_t>& days) {
  std::vector<int64_t> set;
  for (const int64_t day : days) {
    for (const int h : hours_) {
      for (const int m : minutes_) {
        for (const int s : seconds_) set.push_back(day * kDay + h * 3600 + m * 60 + s);
      }
    }
  }
  work_ += static_cast<int64_t>(set.size());
  addSelected(set);
}

void RuleSearch::fillDay(int64_t day) {
  const int64_t dayStart = day * kDay;
  const int64_t dayEnd = dayStart + kDay;
  const int64_t step = interval_ * unit_;
  const int64_t from = std::max(dayStart, firstPeriod_);
  // The first period of the day that is a whole number of steps from firstPeriod_. With HOURLY,
  // INTERVAL=5 and a first period at 22:00, the next day starts 2 hours on, which rounds up to one
  // step: 03:00.
  const int64_t first = firstPeriod_ + ceilDivide(from - firstPeriod_, step) * step;
  std::vector<int64_t> set;
  // A period's own set: the times its expanding parts give (a SECONDLY period is its one second).
  const auto period = [&](int64_t p) {
    set.clear();
    if (unit_ == 3600) {
      for (const int m : minutes_) {
        for (const int s : seconds_) set.push_back(p + m * 60 + s);
      }
    } else if (unit_ == 60) {
      for (const int s : seconds_) set.push_back(p + s);
    } else {
      set.push_back(p);
    }
    work_ += static_cast<int64_t>(set.size());
    addSelected(set);
  };
  const auto inPart = [](const std::vector<int>& part, int64_t v) {
    return part.empty() || std::binary_search(part.begin(), part.end(), static_cast<int>(v));
  };
  // The periods of the day are visited either as the INTERVAL gives them, or as the time parts
  // that limit them do, whichever are fewer; each is checked against the other.
  const int64_t byInterval = first < dayEnd ? (dayEnd - first + step - 1) / step : 0;
  const auto count = [](const std::vector<int>& part, int64_t all) {
    return part.empty() ? all : static_cast<int64_t>(part.size());
  };
  const int64_t byParts = count(hours_, 24) * (unit_ <= 60 ? count(minutes_, 60) : 1) *
                          (unit_ == 1 ? count(seconds_, 60) : 1);
  // For SECONDLY with BYHOUR=9, BYMINUTE=30 and BYSECOND=0, the interval gives 86400 periods a day
  // and the parts give one, so the loops over the parts below are used.
  if (byInterval <= byParts) {
    for (int64_t p = first; p < dayEnd; p += step) {
      ++work_;
      const int64_t inDay = p - dayStart;
      if (!inPart(hours_, inDay / 3600)) continue;
      if (unit_ <= 60 && !inPart(minutes_, inDay / 60 % 60)) continue;
      if (unit_ == 1 && !inPart(seconds_, inDay % 60)) continue;
      period(p);
    }
    return;
  }
  const auto values = [](const std::vector<int>& part, int all, bool limits) {
    std::vector<int> out;
    // A part finer than the period doesn't limit it, so a single 0 keeps p at the period's start,
    // and period() does the expanding.
    if (!limits) return std::vector<int>{0};
    if (!part.empty()) return part;
    for (int i = 0; i < all; ++i) out.push_back(i);
    return out;
  };
  const std::vector<int> hours = values(hours_, 24, true);
  const std::vector<int> minutes = values(minutes_, 60, unit_ <= 60);
  const std::vector<int> seconds = values(seconds_, 60, unit_ == 1);
  for (const int h : hours) {
    for (const int m : minutes) {
      for (const int s : seconds) {
        ++work_;
        const int64_t p = dayStart + h * 3600 + m * 60 + s;
        if (p < firstPeriod_ || floorDivide(p - firstPeriod_, step).remainder != 0) continue;
        period(p);
      }
    }
  }
}

// Each kFound is later than the one before. Periods are expanded only when pending_ is used up, so
// the members of one period are all handed out before the next is looked at.
RuleSearch::Step RuleSearch::next(WallClock& out) {
  for (;;) {
    while (taken_ < pending_.size()) {
      const int64_t t = pending_[taken_++];
      if (t <= last_) continue;
      if (t > limit_) {
        // Moving the cursor past the limit's day makes later calls return kEnded as well.
        day_ = floorDivide(limit_, kDay).quotient + 1;
        pending_.clear();
        taken_ = 0;
        return Step::kEnded;
      }
      last_ = t;
      out = wallClockOf(t);
      return Step::kFound;
    }
    pending_.clear();
    taken_ = 0;
    // Bounds the search for rules that match rarely or never, such as DAILY with BYMONTH=2 and
    // BYMONTHDAY=30, which would otherwise try each day up to the limit.
    if (work_ > kMaxWork) return Step::kBeyondReach;
    if (day_ * kDay > limit_) return Step::kEnded;
    ++work_;
    if (freq_ == ICAL_WEEKLY_RECURRENCE) {
      std::vector<int64_t> days;
      for (int i = 0; i < 7; ++i) {
        const int64_t day = day_ + i;
        if ((weekdays_ & (1u << weekdayOf(day))) != 0 && dayPasses(day)) days.push_back(day);
      }
      fillPeriod(days);
      day_ += 7 * interval_;
      continue;
    }
    if (freq_ == ICAL_DAILY_RECURRENCE) {
      if (dayPasses(day_)) fillPeriod({day_});
      day_ += interval_;
      continue;
    }
    const int64_t step = interval_ * unit_;
    // HOURLY with INTERVAL=36 from Monday 10:00 has periods on Tuesday 22:00 and Thursday 10:00.
    // With the cursor on Wednesday, 38 hours on, this rounds up to two steps and jumps to
    // Thursday. The limit is tested again because the cursor has moved.
    if (step > kDay) {
      // Only some days hold a period at all: go straight to the next one that does.
      const int64_t from = std::max(day_ * kDay, firstPeriod_);
      const int64_t first = firstPeriod_ + ceilDivide(from - firstPeriod_, step) * step;
      day_ = floorDivide(first, kDay).quotient;
      if (day_ * kDay > limit_) return Step::kEnded;
    }
    if (dayPasses(day_)) fillDay(day_);
    // The cursor goes on by one day whatever the interval, since fillDay finds the periods from
    // firstPeriod_ itself.
    ++day_;
  }
}

}  // namespace reminders::ical
