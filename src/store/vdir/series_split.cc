#include "store/vdir/series_split.h"

#include <cstdio>
#include <map>
#include <vector>

#include "store/vdir/ascii.h"
#include "store/vdir/components.h"
#include "store/vdir/content_lines.h"
#include "store/vdir/ical_time.h"
#include "store/vdir/item_reader.h"
#include "store/vdir/occurrence.h"
#include "store/vdir/zones.h"
#include "time/civil.h"

namespace reminders::vdir {
namespace {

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

DateText dateText(const Prop& p) { return {p.params, p.value}; }

// The series of the reminder `master` of `file` as the next occurrence is computed from it,
// with the lines it was read from.
struct SeriesOf {
  SeriesLines lines;
  const Prop* anchor = nullptr;
  const Prop* due = nullptr;  // beside a DTSTART
  std::vector<const Prop*> rules;
  std::vector<const TodoInfo*> exceptions;
  std::vector<const Prop*> triggers;  // the absolute ones
};

// Nothing when the reminder does not repeat.
std::optional<SeriesOf> seriesOf(const FileInfo& file, const TodoInfo& master) {
  SeriesOf s;
  s.lines.zones = &file.zones;
  for (const Prop& p : master.props) {
    if (p.upper == "RRULE") {
      s.rules.push_back(&p);
      s.lines.rules.push_back(p.value);
    }
    if (p.upper == "RDATE") s.lines.rdates.push_back(dateText(p));
    if (p.upper == "EXDATE") s.lines.exdates.push_back(dateText(p));
  }
  const Prop* startLine = master.find("DTSTART");
  const Prop* dueLine = master.find("DUE");
  s.anchor = startLine ? startLine : dueLine;
  if ((s.rules.empty() && s.lines.rdates.empty()) || !s.anchor) return std::nullopt;
  s.lines.anchor = dateText(*s.anchor);
  if (startLine && dueLine) {
    s.due = dueLine;
    s.lines.due = dateText(*dueLine);
  }
  for (const TodoInfo& t : file.todos) {
    if (&t == &master) continue;
    if (const Prop* id = t.find("RECURRENCE-ID")) {
      s.exceptions.push_back(&t);
      s.lines.recurrenceIds.push_back(dateText(*id));
    }
  }
  for (const AlarmInfo& alarm : master.alarms) {
    if (!alarm.trigger || alarm.proximity) continue;
    const auto type = paramValue(alarm.trigger->params, "VALUE");
    if (!type || !nameIs(*type, "DATE-TIME")) continue;
    s.triggers.push_back(&*alarm.trigger);
    s.lines.alarmTriggers.push_back(dateText(*alarm.trigger));
  }
  return s;
}

// The lines of the next occurrence's VTODO that differ from the closed one's (see splitSeries),
// and the closed file's lines that go on with the series.
void writeSplit(const TodoInfo& master, const SeriesOf& s, const Occurrence& next,
                const std::string& uid, Instant now, Edits& nextEdits, Edits& completedEdits) {
  if (const Prop* uidLine = master.find("UID")) {
    nextEdits.replace(*uidLine, "UID:" + uid);
  } else {
    nextEdits.set(master, "UID", "UID:" + uid);
  }
  nextEdits.replace(
      *s.anchor, s.anchor->name + s.anchor->params + ":" + formatClock(next.start, next.startForm));
  if (next.due) {
    nextEdits.replace(*s.due,
                      s.due->name + s.due->params + ":" + formatClock(*next.due, next.dueForm));
  }
  for (size_t i = 0; i < s.triggers.size(); ++i) {
    nextEdits.replace(*s.triggers[i],
                      "TRIGGER;VALUE=DATE-TIME:" + formatUtc(next.alarmTriggers[i]));
  }
  for (size_t i = 0; i < s.rules.size(); ++i) {
    const Prop& rule = *s.rules[i];
    if (!next.counts[i]) continue;
    if (*next.counts[i] == 0) {
      nextEdits.remove(rule);
    } else {
      nextEdits.replace(rule,
                        rule.name + rule.params + ":" + withCount(rule.value, *next.counts[i]));
    }
  }
  const std::string stamp = formatUtc(now);
  nextEdits.set(master, "STATUS", "STATUS:NEEDS-ACTION");
  nextEdits.set(master, "PERCENT-COMPLETE", "PERCENT-COMPLETE:0", false);
  for (const Prop& p : master.props) {
    if (p.upper == "COMPLETED") nextEdits.remove(p);
    if (p.upper == "RRULE" || p.upper == "RDATE" || p.upper == "EXDATE") completedEdits.remove(p);
  }
  nextEdits.set(master, "DTSTAMP", "DTSTAMP:" + stamp);
  nextEdits.set(master, "LAST-MODIFIED", "LAST-MODIFIED:" + stamp);
  nextEdits.set(master, "CREATED", "CREATED:" + stamp, false);

  // An exception for a later occurrence goes on with the series; one for the closed occurrence
  // or an earlier one stays with the closed reminder.
  for (size_t i = 0; i < s.exceptions.size(); ++i) {
    const TodoInfo& e = *s.exceptions[i];
    if (next.later[i]) {
      completedEdits.remove(e.begin, e.end);
      if (const Prop* exceptionUid = e.find("UID")) nextEdits.replace(*exceptionUid, "UID:" + uid);
    } else {
      nextEdits.remove(e.begin, e.end);
    }
  }
}

}  // namespace

Status splitSeries(std::string_view bytes, std::string_view itemName, Instant now,
                   std::optional<SeriesSplit>& split) {
  split.reset();
  const FileInfo file = fileInfo(bytes);
  if (file.master < 0) return Status();
  const TodoInfo& master = file.todos[file.master];
  const std::optional<SeriesOf> series = seriesOf(file, master);
  if (!series) return Status();
  std::optional<Occurrence> next;
  if (!nextOccurrence(series->lines, next)) {
    return Status::error(
        "The reminder repeats by a rule the local store cannot follow, so it was not closed.");
  }
  if (!next) {
    split = SeriesSplit{std::string(bytes), std::nullopt};
    return Status();
  }
  const Prop* uidLine = master.find("UID");
  const std::string uid =
      occurrenceUid(uidLine ? uidLine->value : itemName, formatClock(next->start, next->startForm));
  Edits nextEdits;
  Edits completedEdits;
  writeSplit(master, *series, *next, uid, now, nextEdits, completedEdits);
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
