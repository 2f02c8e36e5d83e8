#include "store/vdir/recurrence.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "store/vdir/ascii.h"
#include "store/vdir/components.h"
#include "store/vdir/content_lines.h"
#include "store/vdir/ical_time.h"
#include "store/vdir/item_reader.h"
#include "store/vdir/rule_search.h"
#include "store/vdir/zones.h"
#include "time/civil.h"

namespace reminders::vdir {
namespace {

constexpr int64_t kDay = 86400;
// How far past the closed occurrence the next one is looked for: a rule whose parts match
// nothing ("every hour of 30 February") ends there. Rules of WEEKLY or finer frequency are
// followed by RuleSearch, which skips what their parts exclude; libical's iterator, which walks
// MONTHLY and YEARLY rules a month or a year at a time, takes at most 4,800 steps to get there.
constexpr int64_t kMaxYears = 400;

// A wall-clock time: days since 1970-01-01 and seconds into the day.
struct Wall {
  int64_t days = 0;
  int64_t seconds = 0;
  auto operator<=>(const Wall&) const = default;
};

Wall plusSeconds(Wall w, int64_t seconds) {
  const auto [days, rest] = floorDivide(w.seconds + seconds, kDay);
  return {w.days + days, rest};
}

int64_t secondsBetween(Wall from, Wall to) {
  return (to.days - from.days) * kDay + (to.seconds - from.seconds);
}

Wall wallOf(const StoredDate& d) {
  const Wall w{daysFromCivil(d.year, d.month, d.day), 0};
  if (d.form == StoredDate::Form::kDate) return w;
  return {w.days, d.hour * 3600 + d.minute * 60 + d.second};
}

std::string formatWall(Wall w, StoredDate::Form form) {
  const CivilDay day = civilFromDays(w.days);
  char buf[128];  // room for any int64 fields, so the compiler can see nothing is cut
  if (form == StoredDate::Form::kDate) {
    std::snprintf(buf, sizeof buf, "%04lld%02lld%02lld", static_cast<long long>(day.year),
                  static_cast<long long>(day.month), static_cast<long long>(day.day));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lldT%02lld%02lld%02lld%s",
                static_cast<long long>(day.year), static_cast<long long>(day.month),
                static_cast<long long>(day.day), static_cast<long long>(w.seconds / 3600),
                static_cast<long long>(w.seconds / 60 % 60), static_cast<long long>(w.seconds % 60),
                form == StoredDate::Form::kUtc ? "Z" : "");
  return buf;
}

// One content line of the file, copied out of the reader.
struct Prop {
  std::string name;  // as written
  std::string upper;
  std::string params;
  std::string value;
  size_t begin = 0, end = 0;
  bool crlf = false;
};

struct AlarmInfo {
  std::optional<Prop> trigger;
  bool proximity = false;
};

struct TodoInfo {
  size_t begin = 0, end = 0;  // from its BEGIN line to just past its END line
  std::vector<Prop> props;    // its own, not those of its subcomponents
  std::vector<AlarmInfo> alarms;
  size_t insertAt = 0;  // where new lines go: before its first subcomponent, else its END
  bool insertCrlf = false;
  const Prop* find(std::string_view upperName) const {
    for (const Prop& p : props) {
      if (p.upper == upperName) return &p;
    }
    return nullptr;
  }
};

struct FileInfo {
  std::vector<TodoInfo> todos;                    // in file order
  int master = -1;                                // the reminder's among them
  std::map<std::string, std::string_view> zones;  // VTIMEZONE texts by TZID (escapes resolved)
};

// The lines of the VTODOs of a file readItem reads as a reminder, by the walk the reader takes.
FileInfo fileInfo(std::string_view bytes) {
  FileInfo out;
  FileOutline outline;
  // For each component (by index): its VTODO among out.todos, or its VALARM's place there.
  std::vector<int> todoOf;
  std::vector<std::pair<int, size_t>> alarmOf;
  std::vector<std::string> zoneIds;
  ComponentWalk walk(bytes, outline);
  ComponentWalk::Event event;
  while (walk.next(event)) {
    const ContentLine& line = walk.line();
    const int at = walk.component();
    const ComponentKind kind = walk.kind();
    if (static_cast<size_t>(at) >= todoOf.size()) {
      todoOf.resize(at + 1, -1);
      alarmOf.resize(at + 1, {-1, 0});
      zoneIds.resize(at + 1);
    }
    const int parent = outline.components[at].parent;
    const int parentTodo = parent >= 0 ? todoOf[parent] : -1;
    if (event == ComponentWalk::Event::kBegin) {
      if (kind == ComponentKind::kTodo) {
        todoOf[at] = static_cast<int>(out.todos.size());
        out.todos.emplace_back().begin = line.begin;
      } else if (parentTodo >= 0) {
        TodoInfo& todo = out.todos[parentTodo];
        if (todo.insertAt == 0) {
          todo.insertAt = line.begin;
          todo.insertCrlf = line.crlf;
        }
        if (kind == ComponentKind::kAlarm) {
          alarmOf[at] = {parentTodo, todo.alarms.size()};
          todo.alarms.emplace_back();
        }
      }
      continue;
    }
    if (event == ComponentWalk::Event::kEnd) {
      if (kind == ComponentKind::kTodo) {
        TodoInfo& todo = out.todos[todoOf[at]];
        todo.end = line.end;
        if (todo.insertAt == 0) {
          todo.insertAt = line.begin;
          todo.insertCrlf = line.crlf;
        }
        if (outline.master == at) out.master = todoOf[at];
      } else if (kind == ComponentKind::kTimezone) {
        const size_t begin = outline.components[at].beginLine.begin;
        out.zones.emplace(zoneIds[at], bytes.substr(begin, line.end - begin));
      }
      continue;
    }
    Prop p{std::string(line.name),
           asciiUpper(line.name),
           std::string(line.params),
           std::string(line.value),
           line.begin,
           line.end,
           line.crlf};
    if (kind == ComponentKind::kTimezone && p.upper == "TZID") {
      zoneIds[at] = unescapeText(line.value);
    } else if (kind == ComponentKind::kTodo) {
      out.todos[todoOf[at]].props.push_back(std::move(p));
    } else if (kind == ComponentKind::kAlarm && alarmOf[at].first >= 0) {
      AlarmInfo& alarm = out.todos[alarmOf[at].first].alarms[alarmOf[at].second];
      if (p.upper == "X-APPLE-PROXIMITY") alarm.proximity = true;
      if (p.upper == "TRIGGER" && !alarm.trigger) alarm.trigger = std::move(p);
    }
  }
  if (walk.failed() || out.master < 0) return {};
  return out;
}

// The zone in which wall-clock fields of a date are read: that of a TZID, UTC, or the process's
// default zone for floating times and dates.
struct Frame {
  enum class Kind { kLocal, kUtc, kIana, kOwn };
  Kind kind = Kind::kLocal;
  uint16_t zone = 0;           // kIana, kOwn: as in StoredDate
  std::string_view vtimezone;  // kOwn: the file's definition of the zone
  bool isDate = false;
};

WallClock wallClock(Wall w) {
  const CivilDay day = civilFromDays(w.days);
  return {day.year, day.month, day.day, w.seconds / 3600, w.seconds / 60 % 60, w.seconds % 60};
}

Wall fromWallClock(const WallClock& c) {
  return {daysFromCivil(c.year, c.month, c.day), c.hour * 3600 + c.minute * 60 + c.second};
}

std::optional<Instant> instantIn(const Frame& f, Wall w) {
  switch (f.kind) {
    case Frame::Kind::kUtc:
      return Instant(std::chrono::seconds(w.days * kDay + w.seconds));
    case Frame::Kind::kOwn:
      return instantInVtimezone(f.vtimezone, wallClock(w));
    case Frame::Kind::kIana:
      return instantInZone(&zoneName(f.zone), wallClock(w));
    case Frame::Kind::kLocal:
      break;
  }
  return instantInZone(nullptr, wallClock(w));
}

std::optional<Wall> wallIn(const Frame& f, Instant t) {
  std::optional<WallClock> c;
  switch (f.kind) {
    case Frame::Kind::kUtc: {
      const int64_t seconds = floorDivide(t.time_since_epoch().count(), 1000000).quotient;
      const auto [days, rest] = floorDivide(seconds, kDay);
      return Wall{days, rest};
    }
    case Frame::Kind::kOwn:
      c = wallClockInVtimezone(f.vtimezone, t);
      break;
    case Frame::Kind::kIana:
      c = wallClockInZone(&zoneName(f.zone), t);
      break;
    case Frame::Kind::kLocal:
      c = wallClockInZone(nullptr, t);
      break;
  }
  if (!c) return std::nullopt;
  return fromWallClock(*c);
}

// The series as the close sees it: the anchor, its zone and the file's zones.
class Series {
 public:
  Series(const FileInfo& file, const StoredDate& anchor) : file_(file), anchor_(anchor) {
    frame_ = frameOf(anchor);
    anchorWall_ = wallOf(anchor);
  }

  Frame frameOf(const StoredDate& d) const {
    Frame f;
    f.isDate = d.form == StoredDate::Form::kDate;
    switch (d.form) {
      case StoredDate::Form::kUtc:
        f.kind = Frame::Kind::kUtc;
        break;
      case StoredDate::Form::kZoned:
        f.kind = Frame::Kind::kIana;
        f.zone = d.zone;
        break;
      case StoredDate::Form::kOwnZone: {
        f.kind = Frame::Kind::kOwn;
        f.zone = d.zone;
        const auto found = file_.zones.find(zoneName(d.zone));
        if (found != file_.zones.end()) f.vtimezone = found->second;
        break;
      }
      default:
        break;
    }
    return f;
  }

  // The instant a date of the file names.
  std::optional<Instant> instantOf(const StoredDate& d) const {
    return instantIn(frameOf(d), wallOf(d));
  }

  // A date of the file as a wall-clock time of the anchor's zone. A floating time is read as one
  // of that zone; a date keeps its day, at the anchor's time of day, or at `dateSeconds` when
  // given. On a series of dates only the day counts.
  std::optional<Wall> inFrame(const StoredDate& d, std::optional<int64_t> dateSeconds = {}) const {
    std::optional<Wall> w;
    if (d.form == StoredDate::Form::kDate) {
      w = Wall{wallOf(d).days, dateSeconds.value_or(anchorWall_.seconds)};
    } else if (d.form == StoredDate::Form::kFloating || sameZone(d)) {
      w = wallOf(d);
    } else if (const auto t = instantOf(d)) {
      w = wallIn(frame_, *t);
    }
    if (w && frame_.isDate) w->seconds = 0;
    return w;
  }

  const Frame& frame() const { return frame_; }
  Wall anchor() const { return anchorWall_; }
  const StoredDate& anchorDate() const { return anchor_; }

 private:
  bool sameZone(const StoredDate& d) const {
    if (d.form == StoredDate::Form::kUtc) return frame_.kind == Frame::Kind::kUtc;
    if (d.form == StoredDate::Form::kZoned) {
      return frame_.kind == Frame::Kind::kIana && frame_.zone == d.zone;
    }
    if (d.form == StoredDate::Form::kOwnZone) {
      return frame_.kind == Frame::Kind::kOwn && frame_.zone == d.zone;
    }
    return false;
  }

  const FileInfo& file_;
  StoredDate anchor_;
  Frame frame_;
  Wall anchorWall_;
};

// The dates of an RDATE or EXDATE line; nothing when one of them cannot be read. A PERIOD
// counts by its start.
std::optional<std::vector<StoredDate>> datesOf(const Prop& p) {
  std::string params = p.params;
  const auto type = paramValue(p.params, "VALUE");
  const bool period = type && nameIs(*type, "PERIOD");
  if (period) {
    const auto tzid = paramValue(p.params, "TZID");
    params = tzid ? ";TZID=\"" + std::string(*tzid) + "\"" : "";
  }
  std::vector<StoredDate> out;
  std::string_view rest = p.value;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (period) piece = piece.substr(0, piece.find('/'));
    const auto date = parseDateValue(piece, params, true);
    if (!date) return std::nullopt;
    out.push_back(*date);
  }
  return out;
}

icaltimetype toIcal(Wall w, bool isDate) {
  const CivilDay day = civilFromDays(w.days);
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(day.year);
  t.month = static_cast<int>(day.month);
  t.day = static_cast<int>(day.day);
  t.is_date = isDate ? 1 : 0;
  if (!isDate) {
    t.hour = static_cast<int>(w.seconds / 3600);
    t.minute = static_cast<int>(w.seconds / 60 % 60);
    t.second = static_cast<int>(w.seconds % 60);
  }
  return t;
}

Wall fromIcal(const icaltimetype& t) {
  return {daysFromCivil(t.year, t.month, t.day),
          t.is_date ? 0 : t.hour * 3600 + t.minute * 60 + t.second};
}

// One RRULE of the series, followed from the anchor.
struct RuleRun {
  const Prop* line = nullptr;
  int count = 0;              // its COUNT, 0 when it has none
  std::vector<Wall> members;  // its members after the anchor, up to its first one not excluded
};

class Exclusions {
 public:
  void add(const StoredDate& d, const Series& s) {
    if (d.form == StoredDate::Form::kDate && !s.frame().isDate) {
      days_.push_back(wallOf(d).days);
      return;
    }
    if (const auto w = s.inFrame(d)) walls_.push_back(*w);
  }
  bool excludes(Wall w) const {
    return std::find(walls_.begin(), walls_.end(), w) != walls_.end() ||
           std::find(days_.begin(), days_.end(), w.days) != days_.end();
  }

 private:
  std::vector<Wall> walls_;
  std::vector<int64_t> days_;
};

// Follows one RRULE; false when libical cannot read or follow it.
bool runRule(const Prop& line, const Series& s, const Exclusions& ex, RuleRun& run) {
  run.line = &line;
  icalrecurrencetype rule = icalrecurrencetype_from_string(line.value.c_str());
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
  const Wall anchor = s.anchor();
  const bool isDate = s.frame().isDate;
  Wall limit = plusSeconds(anchor, kMaxYears * 366 * kDay);
  if (!icaltime_is_null_time(rule.until)) {
    StoredDate until;
    until.year = rule.until.year;
    until.month = static_cast<uint8_t>(rule.until.month);
    until.day = static_cast<uint8_t>(rule.until.day);
    if (rule.until.is_date) {
      until.form = StoredDate::Form::kDate;
    } else {
      until.hour = static_cast<uint8_t>(rule.until.hour);
      until.minute = static_cast<uint8_t>(rule.until.minute);
      until.second = static_cast<uint8_t>(rule.until.second);
      until.form =
          icaltime_is_utc(rule.until) ? StoredDate::Form::kUtc : StoredDate::Form::kFloating;
    }
    const auto w = s.inFrame(until, kDay - 1);
    if (!w) return false;
    limit = std::min(limit, *w);
  }
  if (limit <= anchor) return true;
  rule.until = toIcal(limit, isDate);
  int index = 1;
  // Adds a member after the anchor; false once the rule needs no more of them.
  const auto take = [&](Wall w) {
    if (w <= anchor) return true;
    if (w > limit || (run.count > 0 && index >= run.count)) return false;
    run.members.push_back(w);
    ++index;
    return ex.excludes(w);
  };
  if (RuleSearch::handles(rule)) {
    auto search = RuleSearch::make(rule, wallClock(anchor), isDate, wallClock(limit));
    if (!search) return false;
    WallClock c;
    for (;;) {
      const RuleSearch::Step step = search->next(c);
      if (step == RuleSearch::Step::kBeyondReach) return false;
      if (step == RuleSearch::Step::kEnded || !take(fromWallClock(c))) return true;
    }
  }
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

class Edits {
 public:
  void replace(const Prop& p, const std::string& text) {
    edits_.push_back({p.begin, p.end, foldedLine(text, p.crlf)});
  }
  void remove(size_t begin, size_t end) { edits_.push_back({begin, end, ""}); }
  void remove(const Prop& p) { remove(p.begin, p.end); }
  // Replaces the first line of `upperName` (the others go), or inserts `text` when it has none
  // and `insert` is set.
  void set(const TodoInfo& todo, std::string_view upperName, const std::string& text,
           bool insert = true) {
    bool done = false;
    for (const Prop& p : todo.props) {
      if (p.upper != upperName) continue;
      if (done) {
        remove(p);
      } else {
        replace(p, text);
      }
      done = true;
    }
    if (!done && insert) {
      edits_.push_back({todo.insertAt, todo.insertAt, foldedLine(text, todo.insertCrlf)});
    }
  }
  std::string apply(std::string_view bytes) { return applyEdits(bytes, std::move(edits_)); }

 private:
  std::vector<ByteEdit> edits_;
};

// An RRULE value with its COUNT part set to `count`, every other part as written.
std::string withCount(std::string_view value, int count) {
  std::string out;
  size_t at = 0;
  while (at <= value.size()) {
    size_t semi = value.find(';', at);
    if (semi == std::string_view::npos) semi = value.size();
    std::string_view part = value.substr(at, semi - at);
    if (!out.empty()) out += ';';
    if (part.size() > 6 && nameIs(part.substr(0, 6), "COUNT=")) {
      out.append(part.substr(0, 6));
      out += std::to_string(count);
    } else {
      out.append(part);
    }
    at = semi + 1;
  }
  return out;
}

// A UID for the occurrence: 128 bits of FNV-1a over the series' UID and the occurrence, so a
// repeated close of the same occurrence names the same file.
std::string occurrenceUid(std::string_view seriesUid, std::string_view occurrence) {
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

}  // namespace

Status splitSeries(std::string_view bytes, std::string_view itemName, Instant now,
                   std::optional<SeriesSplit>& split) {
  split.reset();
  const FileInfo file = fileInfo(bytes);
  if (file.master < 0) return Status();
  const TodoInfo* master = &file.todos[file.master];
  std::vector<const TodoInfo*> exceptions;
  for (const TodoInfo& t : file.todos) {
    if (&t != master && t.find("RECURRENCE-ID")) exceptions.push_back(&t);
  }
  std::vector<const Prop*> rules, rdates, exdates;
  for (const Prop& p : master->props) {
    if (p.upper == "RRULE") rules.push_back(&p);
    if (p.upper == "RDATE") rdates.push_back(&p);
    if (p.upper == "EXDATE") exdates.push_back(&p);
  }
  const Prop* startLine = master->find("DTSTART");
  const Prop* dueLine = master->find("DUE");
  const Prop* anchorLine = startLine ? startLine : dueLine;
  if ((rules.empty() && rdates.empty()) || !anchorLine) return Status();
  const auto fail = [] {
    return Status::error(
        "The reminder repeats by a rule the local store cannot follow, so it was not closed.");
  };

  const auto anchorDate = parseDateValue(anchorLine->value, anchorLine->params, true);
  if (!anchorDate) return fail();
  const Series series(file, *anchorDate);
  const Wall anchor = series.anchor();

  Exclusions ex;
  for (const Prop* p : exdates) {
    const auto dates = datesOf(*p);
    if (!dates) return fail();
    for (const StoredDate& d : *dates) ex.add(d, series);
  }
  std::optional<Wall> next;
  for (const Prop* p : rdates) {
    const auto dates = datesOf(*p);
    if (!dates) return fail();
    for (const StoredDate& d : *dates) {
      const auto w = series.inFrame(d);
      if (!w) return fail();
      if (*w > anchor && !ex.excludes(*w) && (!next || *w < *next)) next = *w;
    }
  }
  std::vector<RuleRun> runs(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    if (!runRule(*rules[i], series, ex, runs[i])) return fail();
    if (!runs[i].members.empty()) {
      const Wall last = runs[i].members.back();
      if (!ex.excludes(last) && (!next || last < *next)) next = last;
    }
  }
  if (!next) {
    split = SeriesSplit{std::string(bytes), std::nullopt};
    return Status();
  }

  const StoredDate::Form anchorForm = anchorDate->form;
  const std::string occurrence = formatWall(*next, anchorForm);
  const Prop* uidLine = master->find("UID");
  const std::string uid = occurrenceUid(uidLine ? uidLine->value : itemName, occurrence);

  // How far the due moves: alarms set for an instant move by as much.
  const int64_t wallShift = secondsBetween(anchor, *next);
  std::optional<std::string> newDue;
  std::chrono::microseconds alarmShift{0};
  {
    const auto from = series.instantOf(*anchorDate);
    const auto to = instantIn(series.frame(), *next);
    if (!from || !to) return fail();
    alarmShift = *to - *from;
  }
  if (startLine && dueLine) {
    const auto due = parseDateValue(dueLine->value, dueLine->params, true);
    if (!due) return fail();
    const Wall dueWall = wallOf(*due);
    const Wall moved = due->form == StoredDate::Form::kDate
                           ? Wall{dueWall.days + next->days - anchor.days, 0}
                           : plusSeconds(dueWall, wallShift);
    const Frame dueFrame = series.frameOf(*due);
    const auto from = instantIn(dueFrame, dueWall);
    const auto to = instantIn(dueFrame, moved);
    if (!from || !to) return fail();
    alarmShift = *to - *from;
    newDue = formatWall(moved, due->form);
  }

  Edits nextEdits;
  Edits completedEdits;
  if (uidLine) {
    nextEdits.replace(*uidLine, "UID:" + uid);
  } else {
    nextEdits.set(*master, "UID", "UID:" + uid);
  }
  nextEdits.replace(*anchorLine, anchorLine->name + anchorLine->params + ":" + occurrence);
  if (newDue) nextEdits.replace(*dueLine, dueLine->name + dueLine->params + ":" + *newDue);
  for (const AlarmInfo& alarm : master->alarms) {
    if (!alarm.trigger || alarm.proximity) continue;
    const auto type = paramValue(alarm.trigger->params, "VALUE");
    if (!type || !nameIs(*type, "DATE-TIME")) continue;
    const auto date = parseDateValue(alarm.trigger->value, alarm.trigger->params, false);
    const auto at = date ? series.instantOf(*date) : std::nullopt;
    if (!at) return fail();
    nextEdits.replace(*alarm.trigger, "TRIGGER;VALUE=DATE-TIME:" + formatUtc(*at + alarmShift));
  }
  for (const RuleRun& run : runs) {
    if (run.count == 0) continue;
    const int before = 1 + static_cast<int>(std::count_if(run.members.begin(), run.members.end(),
                                                          [&](Wall w) { return w < *next; }));
    if (run.count - before <= 0) {
      nextEdits.remove(*run.line);
    } else {
      nextEdits.replace(*run.line, run.line->name + run.line->params + ":" +
                                       withCount(run.line->value, run.count - before));
    }
  }
  const std::string stamp = formatUtc(now);
  nextEdits.set(*master, "STATUS", "STATUS:NEEDS-ACTION");
  nextEdits.set(*master, "PERCENT-COMPLETE", "PERCENT-COMPLETE:0", false);
  for (const Prop& p : master->props) {
    if (p.upper == "COMPLETED") nextEdits.remove(p);
    if (p.upper == "RRULE" || p.upper == "RDATE" || p.upper == "EXDATE") completedEdits.remove(p);
  }
  nextEdits.set(*master, "DTSTAMP", "DTSTAMP:" + stamp);
  nextEdits.set(*master, "LAST-MODIFIED", "LAST-MODIFIED:" + stamp);
  nextEdits.set(*master, "CREATED", "CREATED:" + stamp, false);

  // An exception for a later occurrence goes on with the series; one for the closed occurrence
  // or an earlier one stays with the closed reminder.
  for (const TodoInfo* e : exceptions) {
    const Prop& id = *e->find("RECURRENCE-ID");
    const auto date = parseDateValue(id.value, id.params, true);
    const auto w = date ? series.inFrame(*date) : std::nullopt;
    if (!w) return fail();
    if (*w > anchor) {
      completedEdits.remove(e->begin, e->end);
      if (const Prop* exceptionUid = e->find("UID")) {
        nextEdits.replace(*exceptionUid, "UID:" + uid);
      }
    } else {
      nextEdits.remove(e->begin, e->end);
    }
  }

  NextOccurrence made{uid, uid + ".ics", nextEdits.apply(bytes)};
  ReminderFields fields;
  if (readItem(made.bytes, fields) != ItemKind::kReminder) {
    return Status::error(
        "The reminder's next occurrence could not be written as a readable file, so it was not "
        "closed.");
  }
  split = SeriesSplit{completedEdits.apply(bytes), std::move(made)};
  return Status();
}

}  // namespace reminders::vdir
