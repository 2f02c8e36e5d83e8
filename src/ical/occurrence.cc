#include "ical/occurrence.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdio>

#include "ical/content_lines.h"
#include "ical/rule_guard.h"
#include "ical/rule_search.h"
#include "time/civil.h"

namespace reminders::ical {
namespace {

constexpr int64_t kDay = 86400;
// How far past the closed occurrence the next one is looked for: a rule whose parts match
// nothing ("every hour of 30 February") ends there. Rules of WEEKLY or finer frequency are
// followed by RuleSearch, which skips what their parts exclude; libical's iterator, which walks
// MONTHLY and YEARLY rules a month or a year at a time, takes at most 4,800 steps to get there.
constexpr int64_t kMaxYears = 400;

int64_t dayNumber(const WallClock& c) { return daysFromCivil(c.year, c.month, c.day); }
int64_t secondOfDay(const WallClock& c) { return c.hour * 3600 + c.minute * 60 + c.second; }

WallClock clockAt(int64_t days, int64_t seconds) {
  const CivilDay day = civilFromDays(days);
  return {day.year, day.month, day.day, seconds / 3600, seconds / 60 % 60, seconds % 60};
}

WallClock plusSeconds(const WallClock& c, int64_t seconds) {
  const auto [days, rest] = floorDivide(secondOfDay(c) + seconds, kDay);
  return clockAt(dayNumber(c) + days, rest);
}

int64_t secondsBetween(const WallClock& from, const WallClock& to) {
  return (dayNumber(to) - dayNumber(from)) * kDay + (secondOfDay(to) - secondOfDay(from));
}

// The wall-clock time a date holds; a date is its midnight.
WallClock clockOf(const StoredDate& d) {
  if (d.form == StoredDate::Form::kDate) return {d.year, d.month, d.day, 0, 0, 0};
  return wallClock(d);
}

// The zone in which wall-clock fields of a date are read: that of a TZID, UTC, or the process's
// default zone for floating times and dates.
class Frame {
 public:
  Frame(const StoredDate& d, const std::map<std::string, std::string_view>& zones)
      : isDate_(d.form == StoredDate::Form::kDate) {
    switch (d.form) {
      case StoredDate::Form::kUtc:
        kind_ = Kind::kUtc;
        break;
      case StoredDate::Form::kZoned:
        kind_ = Kind::kIana;
        zone_ = d.zone;
        break;
      case StoredDate::Form::kOwnZone: {
        kind_ = Kind::kOwn;
        zone_ = d.zone;
        const auto found = zones.find(zoneName(d.zone));
        if (found != zones.end()) vtimezone_ = found->second;
        break;
      }
      default:
        break;
    }
  }

  bool isDate() const { return isDate_; }

  // Whether a date's wall-clock fields are read in this zone.
  bool holds(const StoredDate& d) const {
    if (d.form == StoredDate::Form::kUtc) return kind_ == Kind::kUtc;
    if (d.form == StoredDate::Form::kZoned) return kind_ == Kind::kIana && zone_ == d.zone;
    if (d.form == StoredDate::Form::kOwnZone) return kind_ == Kind::kOwn && zone_ == d.zone;
    return false;
  }

  std::optional<Instant> instantAt(const WallClock& c) const {
    switch (kind_) {
      case Kind::kUtc:
        return Instant(std::chrono::seconds(dayNumber(c) * kDay + secondOfDay(c)));
      case Kind::kOwn:
        return instantInVtimezone(vtimezone_, c);
      case Kind::kIana:
        return instantInZone(&zoneName(zone_), c);
      case Kind::kLocal:
        break;
    }
    return instantInZone(nullptr, c);
  }

  // A wall-clock time of this zone as a rule's UNTIL: a date for a series of dates, a floating
  // time for one of floating times, else the instant in UTC (which RFC 5545 asks for there).
  std::optional<std::string> untilText(const WallClock& c) const {
    char buf[128];
    if (isDate_ || kind_ == Kind::kLocal) {
      std::snprintf(buf, sizeof buf, "%04lld%02lld%02lld", static_cast<long long>(c.year),
                    static_cast<long long>(c.month), static_cast<long long>(c.day));
      if (isDate_) return buf;
      std::snprintf(buf + 8, sizeof buf - 8, "T%02lld%02lld%02lld", static_cast<long long>(c.hour),
                    static_cast<long long>(c.minute), static_cast<long long>(c.second));
      return buf;
    }
    const auto t = instantAt(c);
    if (!t) return std::nullopt;
    return formatUtc(*t);
  }

  std::optional<WallClock> clockAtInstant(Instant t) const {
    switch (kind_) {
      case Kind::kUtc: {
        const int64_t seconds = floorDivide(t.time_since_epoch().count(), 1000000).quotient;
        const auto [days, rest] = floorDivide(seconds, kDay);
        return clockAt(days, rest);
      }
      case Kind::kOwn:
        return wallClockInVtimezone(vtimezone_, t);
      case Kind::kIana:
        return wallClockInZone(&zoneName(zone_), t);
      case Kind::kLocal:
        break;
    }
    return wallClockInZone(nullptr, t);
  }

 private:
  enum class Kind { kLocal, kUtc, kIana, kOwn };
  Kind kind_ = Kind::kLocal;
  uint16_t zone_ = 0;           // kIana, kOwn: as in StoredDate
  std::string_view vtimezone_;  // kOwn: the file's definition of the zone
  bool isDate_ = false;
};

// The series as the close sees it: the anchor, its zone and the file's zones.
class Series {
 public:
  Series(const StoredDate& anchor, const std::map<std::string, std::string_view>& zones)
      : zones_(zones), frame_(anchor, zones), anchor_(clockOf(anchor)) {}

  // The instant a date of the file names.
  std::optional<Instant> instantOf(const StoredDate& d) const {
    return Frame(d, zones_).instantAt(clockOf(d));
  }

  // A date of the file as a wall-clock time of the anchor's zone. A floating time is read as one
  // of that zone; a date keeps its day, at the anchor's time of day, or at `dateSeconds` when
  // given. On a series of dates only the day counts.
  std::optional<WallClock> inFrame(const StoredDate& d,
                                   std::optional<int64_t> dateSeconds = {}) const {
    std::optional<WallClock> w;
    if (d.form == StoredDate::Form::kDate) {
      w = clockAt(dayNumber(clockOf(d)), dateSeconds.value_or(secondOfDay(anchor_)));
    } else if (d.form == StoredDate::Form::kFloating || frame_.holds(d)) {
      w = clockOf(d);
    } else if (const auto t = instantOf(d)) {
      w = frame_.clockAtInstant(*t);
    }
    if (w && frame_.isDate()) w->hour = w->minute = w->second = 0;
    return w;
  }

  const std::map<std::string, std::string_view>& zones() const { return zones_; }
  const Frame& frame() const { return frame_; }
  const WallClock& anchor() const { return anchor_; }

 private:
  const std::map<std::string, std::string_view>& zones_;
  Frame frame_;
  WallClock anchor_;
};

// The dates of an RDATE or EXDATE line; nothing when one of them cannot be read. A PERIOD
// counts by its start.
std::optional<std::vector<StoredDate>> datesOf(const DateText& line) {
  std::string params(line.params);
  const auto type = paramValue(line.params, "VALUE");
  const bool period = type && nameIs(*type, "PERIOD");
  if (period) {
    const auto tzid = paramValue(line.params, "TZID");
    params = tzid ? ";TZID=\"" + std::string(*tzid) + "\"" : "";
  }
  std::vector<StoredDate> out;
  std::string_view rest = line.value;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (period) piece = piece.substr(0, piece.find('/'));
    const auto date = parseDateValue(piece, params, DateForms::kDateOrDateTime);
    if (!date) return std::nullopt;
    out.push_back(*date);
  }
  return out;
}

icaltimetype toIcal(const WallClock& c, bool isDate) {
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(c.year);
  t.month = static_cast<int>(c.month);
  t.day = static_cast<int>(c.day);
  t.is_date = isDate ? 1 : 0;
  if (!isDate) {
    t.hour = static_cast<int>(c.hour);
    t.minute = static_cast<int>(c.minute);
    t.second = static_cast<int>(c.second);
  }
  return t;
}

WallClock fromIcal(const icaltimetype& t) {
  if (t.is_date) return {t.year, t.month, t.day, 0, 0, 0};
  return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}

// One RRULE of the series, followed from the anchor.
struct RuleRun {
  int count = 0;                   // its COUNT, 0 when it has none
  std::vector<WallClock> members;  // its members after the anchor, up to its first one not excluded
};

class Exclusions {
 public:
  void add(const StoredDate& d, const Series& s) {
    if (d.form == StoredDate::Form::kDate && !s.frame().isDate()) {
      days_.push_back(dayNumber(clockOf(d)));
      return;
    }
    if (const auto w = s.inFrame(d)) clocks_.push_back(*w);
  }
  // An occurrence that is done already: one of a RECURRENCE-ID of the series' own type (a date
  // never names an occurrence of a series of date-times).
  void addDone(const StoredDate& d, const Series& s) {
    if ((d.form == StoredDate::Form::kDate) != s.frame().isDate()) return;
    if (const auto w = s.inFrame(d)) clocks_.push_back(*w);
  }
  // Sorts what was added, for excludes(): a rule walk asks once for each member, and a series
  // may exclude hundreds of thousands of them.
  void seal() {
    std::sort(clocks_.begin(), clocks_.end());
    std::sort(days_.begin(), days_.end());
  }
  // After seal().
  bool excludes(const WallClock& w) const {
    return std::binary_search(clocks_.begin(), clocks_.end(), w) ||
           std::binary_search(days_.begin(), days_.end(), dayNumber(w));
  }

 private:
  std::vector<WallClock> clocks_;
  std::vector<int64_t> days_;
};

// The UNTIL of a rule as a date of the file.
StoredDate untilDate(const icaltimetype& t) {
  StoredDate until;
  until.year = t.year;
  until.month = static_cast<uint8_t>(t.month);
  until.day = static_cast<uint8_t>(t.day);
  if (t.is_date) {
    until.form = StoredDate::Form::kDate;
  } else {
    until.hour = static_cast<uint8_t>(t.hour);
    until.minute = static_cast<uint8_t>(t.minute);
    until.second = static_cast<uint8_t>(t.second);
    until.form = icaltime_is_utc(t) ? StoredDate::Form::kUtc : StoredDate::Form::kFloating;
  }
  return until;
}

// The INTERVAL a rule's text gives (1 when it has none; 0 when it is no number up to 32767).
// libical keeps it in a short and would wrap a larger one round to another interval.
int intervalOf(std::string_view rule) {
  size_t at = 0;
  while (at <= rule.size()) {
    size_t semi = rule.find(';', at);
    if (semi == std::string_view::npos) semi = rule.size();
    const std::string_view part = rule.substr(at, semi - at);
    at = semi + 1;
    if (part.size() < 9 || !nameIs(part.substr(0, 9), "INTERVAL=")) continue;
    int value = 0;
    for (const char c : part.substr(9)) {
      if (c < '0' || c > '9' || value > 3276) return 0;
      value = value * 10 + (c - '0');
    }
    return value <= 32767 ? value : 0;
  }
  return 1;
}

// A rule as libical reads it, freed with it.
struct ParsedRule {
  icalrecurrencetype value;
  explicit ParsedRule(std::string_view text)
      : value(icalrecurrencetype_from_string(std::string(text).c_str())) {}
  ~ParsedRule() {
    if (value.rscale != nullptr) icalmemory_free_buffer(value.rscale);
  }
  ParsedRule(const ParsedRule&) = delete;
  ParsedRule& operator=(const ParsedRule&) = delete;
};

// Walks the members of one RRULE after the anchor, in order, up to its UNTIL and the search's
// bound, handing each to `visit` until it returns false; its COUNT (0 when it has none) goes to
// `count`, and is not applied. The anchor counts as the first member of the rule even where the
// rule does not match it (a DTSTART off the rule), and UNTIL is compared in the anchor's zone
// whatever form it was written in. False when the rule cannot be read or followed.
template <class Visit>
bool walkRule(std::string_view value, const Series& s, int& count, Visit visit) {
  ParsedRule parsed(value);
  icalrecurrencetype& rule = parsed.value;
  if (rule.freq == ICAL_NO_RECURRENCE || rule.interval != intervalOf(value)) return false;
  count = rule.count;
  rule.count = 0;
  const WallClock& anchor = s.anchor();
  const bool isDate = s.frame().isDate();
  WallClock limit = plusSeconds(anchor, kMaxYears * 366 * kDay);
  if (!icaltime_is_null_time(rule.until)) {
    const auto w = s.inFrame(untilDate(rule.until), kDay - 1);
    if (!w) return false;
    limit = std::min(limit, *w);
  }
  if (limit <= anchor) return true;
  rule.until = toIcal(limit, isDate);
  const auto take = [&](const WallClock& w) { return w <= anchor || (w <= limit && visit(w)); };
  if (RuleSearch::handles(rule)) {
    auto search = RuleSearch::make(rule, anchor, isDate, limit);
    if (!search) return false;
    WallClock w;
    for (;;) {
      const RuleSearch::Step step = search->next(w);
      if (step == RuleSearch::Step::kBeyondReach) return false;
      if (step == RuleSearch::Step::kEnded || !take(w)) return true;
    }
  }
  if (!libicalCanFollow(rule)) return false;
  // Floating times: the iterator needs none of libical's zones.
  icalrecur_iterator* it = icalrecur_iterator_new(rule, toIcal(anchor, isDate));
  if (it == nullptr) return false;
  for (;;) {
    const icaltimetype t = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(t) || !take(fromIcal(t))) break;
  }
  icalrecur_iterator_free(it);
  return true;
}

// Follows one RRULE up to its first member after the anchor that is not excluded.
bool runRule(std::string_view value, const Series& s, const Exclusions& ex, RuleRun& run) {
  return walkRule(value, s, run.count, [&](const WallClock& w) {
    // The anchor is the first of the COUNT members.
    if (run.count > 0 && static_cast<int>(run.members.size()) + 1 >= run.count) return false;
    run.members.push_back(w);
    return ex.excludes(w);
  });
}

// How many members of one rule after the anchor are looked for when its COUNT is written as an
// UNTIL; a rule with more is refused.
constexpr int kMaxCountedMembers = 100000;

// The last member of a rule of `count` members, the anchor the first; nothing when it cannot be
// followed that far.
std::optional<WallClock> lastMember(std::string_view value, const Series& s, int count) {
  if (count - 1 > kMaxCountedMembers) return std::nullopt;
  std::optional<WallClock> last;
  int seen = 1;
  int ruleCount = 0;
  if (!walkRule(value, s, ruleCount, [&](const WallClock& w) {
        last = w;
        return ++seen < count;
      })) {
    return std::nullopt;
  }
  return last ? last : s.anchor();
}

int64_t weekdayOf(const WallClock& c) { return floorDivide(dayNumber(c) + 3, 7).remainder; }

bool hasPart(const short* values) { return values[0] != ICAL_RECURRENCE_ARRAY_MAX; }

// Whether `to` lies in a period of the rule that its INTERVAL counts from `from`'s (every other
// week: a week an even number of weeks away).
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
      const int64_t weekStart =
          rule.week_start == ICAL_NO_WEEKDAY ? 0 : (static_cast<int64_t>(rule.week_start) + 5) % 7;
      const auto startOfWeek = [&](const WallClock& c) {
        return dayNumber(c) - floorDivide(weekdayOf(c) - weekStart, 7).remainder;
      };
      periods = (startOfWeek(to) - startOfWeek(from)) / 7;
      break;
    }
    case ICAL_DAILY_RECURRENCE:
      periods = days;
      break;
    case ICAL_HOURLY_RECURRENCE:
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

// The parts a rule takes from its anchor `from` when they are not written, as RFC 5545 has it,
// written out (";BYDAY=MO") where `to` would give them another value.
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

// A rule's value with its COUNT part set to `count`, or replaced by UNTIL=`until`, and `added`
// appended; every other part as written.
std::string rewrittenRule(std::string_view value, std::optional<int> count,
                          const std::optional<std::string>& until, const std::string& added) {
  std::string out;
  size_t at = 0;
  while (at <= value.size()) {
    size_t semi = value.find(';', at);
    if (semi == std::string_view::npos) semi = value.size();
    const std::string_view part = value.substr(at, semi - at);
    at = semi + 1;
    if (!out.empty()) out += ';';
    if (part.size() > 6 && nameIs(part.substr(0, 6), "COUNT=")) {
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

// The value of an RDATE or EXDATE line without its dates before `start` (a day on a series of
// date-times by its day); nothing when none is left.
std::optional<std::string> datesFrom(const DateText& line, const Series& s,
                                     const WallClock& start) {
  const auto dates = datesOf(line);
  std::string out;
  std::string_view rest = line.value;
  for (size_t i = 0; !rest.empty(); ++i) {
    const size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!dates || i >= dates->size()) return std::string(line.value);
    const StoredDate& d = (*dates)[i];
    bool before = false;
    if (d.form == StoredDate::Form::kDate && !s.frame().isDate()) {
      before = dayNumber(clockOf(d)) < dayNumber(start);
    } else if (const auto w = s.inFrame(d)) {
      before = *w < start;
    }
    if (before) continue;
    if (!out.empty()) out += ',';
    out.append(piece);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Each rule's value in the next occurrence's file (see Occurrence::rules); false when a rule
// cannot go on from `start` with the same members.
bool nextRules(const SeriesLines& lines, const Series& series, const std::vector<RuleRun>& runs,
               const WallClock& start, std::vector<std::optional<std::string>>& out) {
  for (size_t i = 0; i < runs.size(); ++i) {
    const RuleRun& run = runs[i];
    const std::string_view value = lines.rules[i];
    if (run.members.empty()) {
      out.emplace_back();
      continue;
    }
    const int before =
        1 + static_cast<int>(std::count_if(run.members.begin(), run.members.end(),
                                           [&](const WallClock& w) { return w < start; }));
    if (run.count > 0 && run.count - before <= 0) {
      out.emplace_back();
      continue;
    }
    if (std::find(run.members.begin(), run.members.end(), start) != run.members.end()) {
      out.emplace_back(run.count > 0 ? rewrittenRule(value, run.count - before, {}, "")
                                     : std::string(value));
      continue;
    }
    const ParsedRule parsed(value);
    if (!samePhase(parsed.value, series.anchor(), start)) return false;
    const std::string added =
        impliedParts(parsed.value, series.anchor(), start, series.frame().isDate());
    std::optional<std::string> until;
    if (run.count > 0) {
      const auto last = lastMember(value, series, run.count);
      if (last) until = series.frame().untilText(*last);
      if (!until) return false;
    }
    out.emplace_back(rewrittenRule(value, std::nullopt, until, added));
  }
  return true;
}

// The first member of the recurrence set after the anchor, into `next` (left empty when there
// is none), and each rule's run; false when a rule, RDATE or EXDATE cannot be read or followed.
bool firstAfterAnchor(const SeriesLines& lines, const Series& series,
                      std::optional<WallClock>& next, std::vector<RuleRun>& runs) {
  const WallClock& anchor = series.anchor();
  Exclusions ex;
  for (const DateText& line : lines.exdates) {
    const auto dates = datesOf(line);
    if (!dates) return false;
    for (const StoredDate& d : *dates) ex.add(d, series);
  }
  for (size_t i = 0; i < lines.recurrenceIds.size() && i < lines.doneExceptions.size(); ++i) {
    if (!lines.doneExceptions[i]) continue;
    const DateText& id = lines.recurrenceIds[i];
    const auto date = parseDateValue(id.value, id.params, DateForms::kDateOrDateTime);
    if (!date) return false;
    ex.addDone(*date, series);
  }
  ex.seal();
  for (const DateText& line : lines.rdates) {
    const auto dates = datesOf(line);
    if (!dates) return false;
    for (const StoredDate& d : *dates) {
      const auto w = series.inFrame(d);
      if (!w) return false;
      if (*w > anchor && !ex.excludes(*w) && (!next || *w < *next)) next = *w;
    }
  }
  runs.assign(lines.rules.size(), RuleRun());
  for (size_t i = 0; i < lines.rules.size(); ++i) {
    if (!runRule(lines.rules[i], series, ex, runs[i])) return false;
    if (!runs[i].members.empty()) {
      const WallClock& last = runs[i].members.back();
      if (!ex.excludes(last) && (!next || last < *next)) next = last;
    }
  }
  return true;
}

// Moves the DUE beside a DTSTART (see Occurrence::due) and sets `shift` to how far it moves;
// false when the due cannot be read or placed.
bool moveDue(const DateText& line, const Series& series, Occurrence& next,
             std::chrono::microseconds& shift) {
  const auto due = parseDateValue(line.value, line.params, DateForms::kDateOrDateTime);
  if (!due) return false;
  const WallClock from = clockOf(*due);
  const WallClock moved =
      due->form == StoredDate::Form::kDate
          ? clockAt(dayNumber(from) + dayNumber(next.start) - dayNumber(series.anchor()), 0)
          : plusSeconds(from, secondsBetween(series.anchor(), next.start));
  const Frame frame(*due, series.zones());
  const auto before = frame.instantAt(from);
  const auto after = frame.instantAt(moved);
  if (!before || !after) return false;
  next.due = moved;
  next.dueForm = due->form;
  shift = *after - *before;
  return true;
}

}  // namespace

bool nextOccurrence(const SeriesLines& lines, std::optional<Occurrence>& out) {
  out.reset();
  static const std::map<std::string, std::string_view> kNoZones;
  const auto anchorDate =
      parseDateValue(lines.anchor.value, lines.anchor.params, DateForms::kDateOrDateTime);
  if (!anchorDate) return false;
  const Series series(*anchorDate, lines.zones ? *lines.zones : kNoZones);
  std::optional<WallClock> start;
  std::vector<RuleRun> runs;
  if (!firstAfterAnchor(lines, series, start, runs)) return false;
  if (!start) return true;

  Occurrence next;
  next.start = *start;
  next.startForm = anchorDate->form;
  // How far the due moves: alarms set for an instant move by as much.
  std::chrono::microseconds alarmShift{0};
  {
    const auto from = series.instantOf(*anchorDate);
    const auto to = series.frame().instantAt(*start);
    if (!from || !to) return false;
    alarmShift = *to - *from;
  }
  if (lines.due && !moveDue(*lines.due, series, next, alarmShift)) return false;
  for (const DateText& trigger : lines.alarmTriggers) {
    const auto date = parseDateValue(trigger.value, trigger.params, DateForms::kDateTimeOnly);
    const auto at = date ? series.instantOf(*date) : std::nullopt;
    if (!at) return false;
    next.alarmTriggers.push_back(*at + alarmShift);
  }
  if (!nextRules(lines, series, runs, *start, next.rules)) return false;
  for (const DateText& line : lines.rdates) next.rdates.push_back(datesFrom(line, series, *start));
  for (const DateText& line : lines.exdates) {
    next.exdates.push_back(datesFrom(line, series, *start));
  }
  for (const DateText& id : lines.recurrenceIds) {
    const auto date = parseDateValue(id.value, id.params, DateForms::kDateOrDateTime);
    const auto w = date ? series.inFrame(*date) : std::nullopt;
    if (!w) return false;
    next.later.push_back(*w > series.anchor());
  }
  out = std::move(next);
  return true;
}

// A wall-clock time written in a date's form.
std::string formatClock(const WallClock& c, StoredDate::Form form) {
  char buf[128];  // room for any int64 fields, so the compiler can see nothing is cut
  if (form == StoredDate::Form::kDate) {
    std::snprintf(buf, sizeof buf, "%04lld%02lld%02lld", static_cast<long long>(c.year),
                  static_cast<long long>(c.month), static_cast<long long>(c.day));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lldT%02lld%02lld%02lld%s",
                static_cast<long long>(c.year), static_cast<long long>(c.month),
                static_cast<long long>(c.day), static_cast<long long>(c.hour),
                static_cast<long long>(c.minute), static_cast<long long>(c.second),
                form == StoredDate::Form::kUtc ? "Z" : "");
  return buf;
}

// A UID for the occurrence: 128 bits of FNV-1a over the series' UID and the occurrence (and
// the variant, when it is not 0), so a repeated close of the same occurrence names the same file.
std::string occurrenceUid(std::string_view seriesUid, std::string_view occurrence, int variant) {
  auto fnv = [&](char lane) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&](char c) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    };
    add(lane);
    for (const char c : seriesUid) add(c);
    add('\n');
    for (const char c : occurrence) add(c);
    if (variant != 0) {
      add('\n');
      for (const char c : std::to_string(variant)) add(c);
    }
    return h;
  };
  const uint64_t a = fnv('a'), b = fnv('b');
  char buf[40];
  std::snprintf(
      buf, sizeof buf, "%08llx-%04llx-%04llx-%04llx-%012llx",
      static_cast<unsigned long long>(a >> 32), static_cast<unsigned long long>((a >> 16) & 0xFFFF),
      static_cast<unsigned long long>(a & 0xFFFF), static_cast<unsigned long long>(b >> 48),
      static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return buf;
}

}  // namespace reminders::ical
