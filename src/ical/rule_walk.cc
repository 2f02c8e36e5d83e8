/*
 * Reads an RRULE's text part by part, finds the last member of a counted rule, and rewrites the
 * text for a series that goes on from a later occurrence or stops at one. Edits are made on the
 * text itself, so the parts they leave alone keep their spelling. walkRule checks libical's
 * reading against intervalOf, and lastMember runs on walkRule. For a change of anchor, samePhase
 * tells whether INTERVAL stays in step and impliedParts what must be written out.
 */
#include "ical/rule_walk.h"

#include <vector>

#include "ical/content_lines.h"
#include "time/civil.h"

namespace reminders::ical {

namespace {

// The parts of a rule's text (`FREQ=DAILY`, `COUNT=3`, ...), in order, as separated by `;`.
std::vector<std::string_view> ruleParts(std::string_view rule) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  // With `<=`, a trailing `;` or an empty rule still gives a last, empty part; substr at exactly
  // size() is allowed.
  while (at <= rule.size()) {
    size_t semi = rule.find(';', at);
    if (semi == std::string_view::npos) semi = rule.size();
    parts.push_back(rule.substr(at, semi - at));
    at = semi + 1;
  }
  return parts;
}

}  // namespace

int intervalOf(std::string_view rule) {
  for (const std::string_view part : ruleParts(rule)) {
    if (part.size() < 9 || !nameIs(part.substr(0, 9), "INTERVAL=")) continue;
    int value = 0;
    for (const char c : part.substr(9)) {
      // Tested before the multiplication, so value never passes 32769 and cannot overflow; 32768
      // and 32769 are caught by the return below.
      if (c < '0' || c > '9' || value > 3276) return 0;
      value = value * 10 + (c - '0');
    }
    return value <= 32767 ? value : 0;
  }
  return 1;
}

std::optional<WallClock> lastMember(std::string_view value, const Series& s, int count) {
  if (count - 1 > kMaxCountedMembers) return std::nullopt;
  std::optional<WallClock> last;
  int seen = 1;
  int ruleCount = 0;
  // The anchor is already in `seen`: for a count of 3, the second visit raises it to 3 and ends
  // the walk on the third member.
  if (!walkRule(value, s, ruleCount, [&](const WallClock& w) {
        last = w;
        return ++seen < count;
      })) {
    return std::nullopt;
  }
  return last ? last : s.anchor();
}

// Monday is 0 and Sunday 6: day 0, 1 January 1970, was a Thursday and gives 3. The floored
// remainder stays within 0 to 6 for earlier days too.
int64_t weekdayOf(const WallClock& c) { return floorDivide(dayNumber(c) + 3, 7).remainder; }

// libical fills unused entries of a BY array with this value, so finding it first means the part
// is absent.
bool hasPart(const short* values) { return values[0] != ICAL_RECURRENCE_ARRAY_MAX; }

bool samePhase(const icalrecurrencetype& rule, const WallClock& from, const WallClock& to) {
  if (rule.interval <= 1) return true;
  const int64_t days = dayNumber(to) - dayNumber(from);
  int64_t periods = 0;
  switch (rule.freq) {
    case ICAL_YEARLY_RECURRENCE:
      periods = to.year - from.year;
      break;
    case ICAL_MONTHLY_RECURRENCE:
      periods = (to.year - from.year) * 12 + (to.month - from.month);
      break;
    case ICAL_WEEKLY_RECURRENCE: {
      // libical counts weekdays from Sunday as 1; this turns Monday (2) into 0 and Sunday (1) into
      // 6, to match weekdayOf.
      const int64_t weekStart =
          rule.week_start == ICAL_NO_WEEKDAY ? 0 : (static_cast<int64_t>(rule.week_start) + 5) % 7;
      const auto startOfWeek = [&](const WallClock& c) {
        // With weeks starting on Sunday (6), a Monday gives 0 - 6 = -6, remainder 1, so its week
        // began the day before.
        return dayNumber(c) - floorDivide(weekdayOf(c) - weekStart, 7).remainder;
      };
      periods = (startOfWeek(to) - startOfWeek(from)) / 7;
      break;
    }
    case ICAL_DAILY_RECURRENCE:
      periods = days;
      break;
    case ICAL_HOURLY_RECURRENCE:
      // Clock hours are counted, not elapsed time: 10:59 to 11:00 is one period.
      periods = days * 24 + (to.hour - from.hour);
      break;
    case ICAL_MINUTELY_RECURRENCE:
      periods = (days * 24 + (to.hour - from.hour)) * 60 + (to.minute - from.minute);
      break;
    default:
      periods = secondsBetween(from, to);
      break;
  }
  return floorDivide(periods, rule.interval).remainder == 0;
}

std::string impliedParts(const icalrecurrencetype& rule, const WallClock& from, const WallClock& to,
                         bool isDate) {
  std::string out;
  const auto add = [&](const char* name, int64_t value) {
    out += ";";
    out += name;
    out += '=';
    out += std::to_string(value);
  };
  const bool dayParts = hasPart(rule.by_week_no) || hasPart(rule.by_year_day) ||
                        hasPart(rule.by_month_day) || hasPart(rule.by_day);
  // A written day part turns off all the day additions; BYMONTH is not among them and only keeps a
  // second BYMONTH from being added.
  if (!dayParts) {
    if (rule.freq == ICAL_WEEKLY_RECURRENCE && weekdayOf(from) != weekdayOf(to)) {
      static constexpr const char* kDays[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
      out += ";BYDAY=";
      out += kDays[weekdayOf(from)];
    }
    if (rule.freq == ICAL_MONTHLY_RECURRENCE && from.day != to.day) add("BYMONTHDAY", from.day);
    if (rule.freq == ICAL_YEARLY_RECURRENCE && (from.day != to.day || from.month != to.month)) {
      if (!hasPart(rule.by_month)) add("BYMONTH", from.month);
      add("BYMONTHDAY", from.day);
    }
  }
  if (isDate) return out;
  // libical's frequencies grow from SECONDLY to YEARLY, so `>` means coarser: a DAILY rule takes
  // its hour from the anchor, an HOURLY one does not.
  if (rule.freq > ICAL_HOURLY_RECURRENCE && !hasPart(rule.by_hour) && from.hour != to.hour) {
    add("BYHOUR", from.hour);
  }
  if (rule.freq > ICAL_MINUTELY_RECURRENCE && !hasPart(rule.by_minute) &&
      from.minute != to.minute) {
    add("BYMINUTE", from.minute);
  }
  if (rule.freq > ICAL_SECONDLY_RECURRENCE && !hasPart(rule.by_second) &&
      from.second != to.second) {
    add("BYSECOND", from.second);
  }
  return out;
}

std::string rewrittenRule(std::string_view value, std::optional<int> count,
                          const std::optional<std::string>& until, const std::string& added) {
  std::string out;
  for (const std::string_view part : ruleParts(value)) {
    if (!out.empty()) out += ';';
    if (part.size() > 6 && nameIs(part.substr(0, 6), "COUNT=")) {
      // `until` wins when both are given; with neither, the COUNT part is copied unchanged.
      if (until) {
        out += "UNTIL=" + *until;
        continue;
      }
      if (count) {
        out.append(part.substr(0, 6));
        out += std::to_string(*count);
        continue;
      }
    }
    out.append(part);
  }
  return out + added;
}

std::string ruleUntil(std::string_view value, const std::string& until) {
  std::string out;
  for (const std::string_view part : ruleParts(value)) {
    // Empty parts go too, so `FREQ=DAILY;COUNT=3;` becomes `FREQ=DAILY` before UNTIL is added,
    // with no doubled `;`.
    if (part.empty() || (part.size() >= 6 && nameIs(part.substr(0, 6), "COUNT=")) ||
        (part.size() >= 6 && nameIs(part.substr(0, 6), "UNTIL="))) {
      continue;
    }
    if (!out.empty()) out += ';';
    out.append(part);
  }
  return out + ";UNTIL=" + until;
}

}  // namespace reminders::ical
