#include "ical/occurrence.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdio>

#include "ical/content_lines.h"
#include "ical/rule_walk.h"
#include "ical/series_frame.h"
#include "time/civil.h"

namespace reminders::ical {
namespace {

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

// Follows one RRULE up to its first member after the anchor that is not excluded.
bool runRule(std::string_view value, const Series& s, const Exclusions& ex, RuleRun& run) {
  return walkRule(value, s, run.count, [&](const WallClock& w) {
    // The anchor is the first of the COUNT members.
    if (run.count > 0 && static_cast<int>(run.members.size()) + 1 >= run.count) return false;
    run.members.push_back(w);
    return ex.excludes(w);
  });
}

// The value of an RDATE or EXDATE line without its dates before `start` (a day on a series of
// date-times by its day); nothing when none is left.
std::optional<std::string> datesFrom(const DateText& line, const Series& s, const WallClock& start,
                                     bool upTo = false) {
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
    // Up to the bound: the dates after it go; a day on a series of date-times by its day.
    if (upTo) {
      if (d.form == StoredDate::Form::kDate && !s.frame().isDate()) {
        before = dayNumber(clockOf(d)) > dayNumber(start);
      } else if (const auto w = s.inFrame(d)) {
        before = *w > start;
      }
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
    next.later.push_back(*w >= *start);
    if (*w > series.anchor() && *w < *start) next.between = true;
  }
  out = std::move(next);
  return true;
}

bool seriesEndingAt(const SeriesLines& lines, const WallClock& last, SeriesEnd& out) {
  out = SeriesEnd();
  static const std::map<std::string, std::string_view> kNoZones;
  const auto anchorDate =
      parseDateValue(lines.anchor.value, lines.anchor.params, DateForms::kDateOrDateTime);
  if (!anchorDate) return false;
  const Series series(*anchorDate, lines.zones ? *lines.zones : kNoZones);
  for (const std::string_view value : lines.rules) {
    WallClock end = series.anchor();
    int count = 0;
    int seen = 1;  // the anchor is the first of the COUNT members
    if (!walkRule(value, series, count, [&](const WallClock& w) {
          if (w > last || (count > 0 && seen >= count)) return false;
          end = w;
          ++seen;
          return true;
        })) {
      return false;
    }
    const auto until = series.frame().untilText(end);
    if (!until) return false;
    out.rules.push_back(ruleUntil(value, *until));
  }
  for (const DateText& line : lines.rdates) {
    if (!datesOf(line)) return false;
    out.rdates.push_back(datesFrom(line, series, last, true));
  }
  for (const DateText& id : lines.recurrenceIds) {
    const auto date = parseDateValue(id.value, id.params, DateForms::kDateOrDateTime);
    const auto w = date ? series.inFrame(*date) : std::nullopt;
    if (!w) return false;
    out.after.push_back(*w > last);
  }
  return true;
}

std::vector<std::optional<std::string>> rdatesBeforeAnchor(const SeriesLines& lines) {
  static const std::map<std::string, std::string_view> kNoZones;
  const auto anchorDate =
      parseDateValue(lines.anchor.value, lines.anchor.params, DateForms::kDateOrDateTime);
  if (!anchorDate) return {};
  const Series series(*anchorDate, lines.zones ? *lines.zones : kNoZones);
  std::vector<std::optional<std::string>> out;
  for (const DateText& line : lines.rdates) {
    if (!datesOf(line)) return {};
    out.push_back(datesFrom(line, series, plusSeconds(series.anchor(), -1), true));
  }
  return out;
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
