#include "store/vdir/occurrence.h"

#include <libical/ical.h>

#include <algorithm>

#include "store/vdir/content_lines.h"
#include "time/civil.h"

namespace reminders::vdir {
namespace {

constexpr int64_t kDay = 86400;
// How far past the closed occurrence the next one is looked for: at most this many steps of the
// rule's frequency, and at most this many years. libical walks a rule step by step, so a rule
// whose filters match nothing ("every hour of 30 February") would otherwise never end.
constexpr int64_t kMaxSteps = 100000;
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

int64_t stepSeconds(icalrecurrencetype_frequency f) {
  switch (f) {
    case ICAL_SECONDLY_RECURRENCE:
      return 1;
    case ICAL_MINUTELY_RECURRENCE:
      return 60;
    case ICAL_HOURLY_RECURRENCE:
      return 3600;
    case ICAL_DAILY_RECURRENCE:
      return kDay;
    case ICAL_WEEKLY_RECURRENCE:
      return 7 * kDay;
    case ICAL_MONTHLY_RECURRENCE:
      return 31 * kDay;
    default:
      return 366 * kDay;
  }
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
  bool excludes(const WallClock& w) const {
    return std::find(clocks_.begin(), clocks_.end(), w) != clocks_.end() ||
           std::find(days_.begin(), days_.end(), dayNumber(w)) != days_.end();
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

// Follows one RRULE; false when libical cannot read or follow it.
bool runRule(std::string_view value, const Series& s, const Exclusions& ex, RuleRun& run) {
  icalrecurrencetype rule = icalrecurrencetype_from_string(std::string(value).c_str());
  struct RscaleFree {
    char* p;
    ~RscaleFree() {
      if (p != nullptr) icalmemory_free_buffer(p);
    }
  } rscale{rule.rscale};
  if (rule.freq == ICAL_NO_RECURRENCE) return false;
  // COUNT and UNTIL are applied here: the anchor counts as the first member of the rule even
  // where libical would leave it out (a DTSTART the rule does not match), and UNTIL is compared
  // in the anchor's zone whatever form it was written in.
  run.count = rule.count;
  rule.count = 0;
  const WallClock& anchor = s.anchor();
  const bool isDate = s.frame().isDate();
  const int64_t horizon =
      std::min<int64_t>(kMaxSteps * std::max<int64_t>(rule.interval, 1) * stepSeconds(rule.freq),
                        kMaxYears * 366 * kDay);
  WallClock limit = plusSeconds(anchor, horizon);
  if (!icaltime_is_null_time(rule.until)) {
    const auto w = s.inFrame(untilDate(rule.until), kDay - 1);
    if (!w) return false;
    limit = std::min(limit, *w);
  }
  if (limit <= anchor) return true;
  rule.until = toIcal(limit, isDate);
  // Floating times: the iterator needs none of libical's zones.
  icalrecur_iterator* it = icalrecur_iterator_new(rule, toIcal(anchor, isDate));
  if (it == nullptr) return false;
  int index = 1;
  for (;;) {
    const icaltimetype t = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(t)) break;
    const WallClock w = fromIcal(t);
    if (w <= anchor) continue;
    if (w > limit || (run.count > 0 && index >= run.count)) break;
    run.members.push_back(w);
    ++index;
    if (!ex.excludes(w)) break;
  }
  icalrecur_iterator_free(it);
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
  for (const RuleRun& run : runs) {
    if (run.count == 0) {
      next.counts.emplace_back();
      continue;
    }
    const int before =
        1 + static_cast<int>(std::count_if(run.members.begin(), run.members.end(),
                                           [&](const WallClock& w) { return w < *start; }));
    next.counts.emplace_back(std::max(run.count - before, 0));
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

}  // namespace reminders::vdir
