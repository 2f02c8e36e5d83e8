#include "store/vdir/item_editor.h"

#include <algorithm>
#include <set>

#include "store/vdir/ascii.h"
#include "store/vdir/components.h"
#include "store/vdir/content_lines.h"
#include "store/vdir/ical_time.h"
#include "store/vdir/override.h"
#include "store/vdir/zones.h"
#include "time/civil.h"

namespace reminders::vdir {
namespace {

struct Property {
  std::string name;  // upper case
  LineSpan span;
  bool utc = false;  // a date-time in UTC form ("...T093000Z")
  // DTSTART, DUE and RECURRENCE-ID: its value as a date, when it is one.
  std::optional<StoredDate> date;
};

struct AlarmLines {
  std::optional<LineSpan> trigger;
  LineSpan endLine;
};

struct TodoLines {
  std::vector<Property> properties;    // its own, not those of its VALARMs
  std::optional<LineSpan> firstChild;  // BEGIN of its first subcomponent
  LineSpan endLine;
  std::vector<AlarmLines> alarms;

  // Its first date of that name (upper case).
  const std::optional<StoredDate>* firstDate(std::string_view name) const {
    for (const Property& p : properties) {
      if (p.name == name) return &p.date;
    }
    return nullptr;
  }
};

struct FileLines {
  std::optional<TodoLines> master;
  // The exception that overrides the occurrence the reminder stands for (see override.h).
  std::optional<TodoLines> current;
  std::set<std::string> definedZones;     // TZIDs of the calendar's VTIMEZONEs, escapes resolved
  std::optional<LineSpan> zoneInsertion;  // where a new VTIMEZONE goes
  // The earliest year of the dates of its components (outside VTIMEZONEs, whose observances
  // start where their rules do).
  std::optional<int64_t> earliestYear;
};

// The year a DATE or DATE-TIME value starts with.
std::optional<int64_t> yearOf(std::string_view value) {
  if (value.size() < 8) return std::nullopt;
  int64_t year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
    year = year * 10 + (value[i] - '0');
  }
  return year;
}

bool isDateProperty(std::string_view name) {
  for (const char* date :
       {"DTSTART", "DUE", "DTEND", "RECURRENCE-ID", "RDATE", "EXDATE", "COMPLETED", "TRIGGER"}) {
    if (nameIs(name, date)) return true;
  }
  return false;
}

// The layout of a file readItem accepted: where the reminder's lines are. Nothing of `master`
// when the file does not parse.
FileLines fileLines(std::string_view bytes) {
  FileLines out;
  FileOutline outline;
  // The properties of every VTODO and the first TRIGGER of every VALARM, by component: which
  // VTODO is the reminder is known only at its END.
  std::vector<std::pair<int, Property>> properties;
  std::vector<std::pair<int, LineSpan>> triggers;
  ComponentWalk walk(bytes, outline);
  ComponentWalk::Event event;
  while (walk.next(event)) {
    if (event != ComponentWalk::Event::kProperty) continue;
    const ContentLine& line = walk.line();
    const LineSpan span{line.begin, line.end, line.crlf};
    const int at = walk.component();
    const ComponentKind kind = walk.kind();
    const int parent = outline.components[at].parent;
    const bool inTimezone =
        kind == ComponentKind::kTimezone ||
        (parent >= 0 && outline.components[parent].kind == ComponentKind::kTimezone);
    if (!inTimezone && isDateProperty(line.name)) {
      if (const auto year = yearOf(line.value)) {
        out.earliestYear = std::min(out.earliestYear.value_or(*year), *year);
      }
    }
    if (kind == ComponentKind::kTimezone && nameIs(line.name, "TZID")) {
      // A DUE's TZID parameter names the zone by the property's text, "A, B" for "TZID:A\, B".
      out.definedZones.emplace(unescapeText(line.value));
    } else if (kind == ComponentKind::kTodo) {
      Property p{asciiUpper(line.name), span, line.value.ends_with('Z'), std::nullopt};
      if (p.name == "DTSTART" || p.name == "DUE" || p.name == "RECURRENCE-ID") {
        p.date = parseDateValue(line.value, line.params, true);
      }
      properties.push_back({at, std::move(p)});
    } else if (kind == ComponentKind::kAlarm && nameIs(line.name, "TRIGGER")) {
      if (triggers.empty() || triggers.back().first != at) triggers.push_back({at, span});
    }
  }
  if (walk.failed() || outline.master < 0) return out;
  for (const Component& c : outline.components) {
    if (c.parent == 0 && c.kind != ComponentKind::kTimezone && !out.zoneInsertion) {
      out.zoneInsertion = c.beginLine;
    }
  }
  if (!out.zoneInsertion) out.zoneInsertion = outline.components[0].endLine;
  // The lines of the VTODO that is component `at`.
  const auto todoLines = [&](int at) {
    TodoLines todo;
    for (const auto& [component, property] : properties) {
      if (component == at) todo.properties.push_back(property);
    }
    todo.endLine = outline.components[at].endLine;
    for (size_t i = 0; i < outline.components.size(); ++i) {
      const Component& c = outline.components[i];
      if (c.parent != at) continue;
      if (!todo.firstChild) todo.firstChild = c.beginLine;
      if (c.kind != ComponentKind::kAlarm) continue;
      AlarmLines alarm{std::nullopt, c.endLine};
      for (const auto& [component, span] : triggers) {
        if (component == static_cast<int>(i)) alarm.trigger = span;
      }
      todo.alarms.push_back(alarm);
    }
    return todo;
  };
  out.master = todoLines(outline.master);
  // The reminder's anchor and the exceptions' RECURRENCE-IDs as the reader takes them: the first
  // of each.
  const std::optional<StoredDate>* anchor = out.master->firstDate("DTSTART");
  if (!anchor) anchor = out.master->firstDate("DUE");
  if (!anchor || !*anchor) return out;
  int currentAt = -1;
  std::vector<bool> seen(outline.components.size(), false);
  for (const auto& [component, property] : properties) {
    if (property.name != "RECURRENCE-ID" || seen[component]) continue;
    seen[component] = true;
    if (property.date && namesOccurrence(*property.date, **anchor)) {
      // The first such exception in file order, as the reader takes it: components are
      // numbered by their BEGIN lines, and each one's properties come in order.
      if (currentAt < 0 || component < currentAt) currentAt = component;
    }
  }
  if (currentAt >= 0) out.current = todoLines(currentAt);
  return out;
}

class Editor {
 public:
  Editor(const FileLines& lines) : lines_(lines), todo_(&*lines.master) {}

  // The VTODO the calls below change.
  void use(const TodoLines& todo) { todo_ = &todo; }

  // The line `line` of the file, copied as it is into the VTODO in use.
  void copyLine(std::string_view bytes, const LineSpan& line) {
    const LineSpan at = todo_->firstChild.value_or(todo_->endLine);
    edits_.push_back(
        {at.begin, at.begin, std::string(bytes.substr(line.begin, line.end - line.begin))});
  }

  // Replaces the lines of property `name` with `text` (or, when there is none, those of
  // `instead`), else inserts it.
  void set(std::string_view name, const std::string& text, std::string_view instead = {}) {
    bool replaced = false;
    for (const std::string_view which : {name, instead}) {
      for (const Property& p : todo_->properties) {
        if (which.empty() || p.name != which) continue;
        edits_.push_back({p.span.begin, p.span.end, replaced ? "" : foldedLine(text, p.span.crlf)});
        replaced = true;
      }
      if (replaced) break;
    }
    if (replaced) return;
    const LineSpan at = todo_->firstChild.value_or(todo_->endLine);
    edits_.push_back({at.begin, at.begin, foldedLine(text, at.crlf)});
  }

  bool hasProperty(std::string_view name) const {
    return std::any_of(todo_->properties.begin(), todo_->properties.end(),
                       [&](const Property& p) { return p.name == name; });
  }

  void remove(std::string_view name) {
    for (const Property& p : todo_->properties) {
      if (p.name == name) edits_.push_back({p.span.begin, p.span.end, ""});
    }
  }

  bool setTrigger(size_t alarm, Instant instant) {
    if (alarm >= todo_->alarms.size()) return false;
    const AlarmLines& a = todo_->alarms[alarm];
    const std::string text = "TRIGGER;VALUE=DATE-TIME:" + formatUtc(instant);
    if (a.trigger) {
      edits_.push_back({a.trigger->begin, a.trigger->end, foldedLine(text, a.trigger->crlf)});
    } else {
      edits_.push_back({a.endLine.begin, a.endLine.begin, foldedLine(text, a.endLine.crlf)});
    }
    return true;
  }

  // Sets or removes a DUE or DTSTART line; false when the components cannot be written. A line
  // in UTC form stays in UTC form when the new components are in the process's zone, as a UTC
  // date-time is read into it: the instant they name is written.
  bool setDate(std::string_view name, const std::optional<DateComponents>& components) {
    if (!components) {
      remove(name);
      return true;
    }
    std::optional<WrittenDate> written;
    const std::shared_ptr<const Zone> process = processZone();
    // A process zone the tz database has no name for (a POSIX rule in TZ) can only be written as
    // the instant, in UTC form, too.
    if (components->timeZone == process->id() && isDefined(components->hour) &&
        (wasUtc(name) || !isSystemZone(process->id()))) {
      written = writtenInUtc(*components, *process);
    } else {
      written = writtenDate(*components, lines_.definedZones);
    }
    if (!written) return false;
    if (isDefined(components->year)) {
      earliestYear_ = std::min(earliestYear_.value_or(components->year), components->year);
    }
    // A VTODO may have a DUE or a DURATION, not both: a due that is set takes the duration's
    // place.
    const bool due = name == "DUE";
    set(name, std::string(name) + written->params + ":" + written->value, due ? "DURATION" : "");
    if (due && hasProperty("DUE")) remove("DURATION");
    if (written->tzid && std::find(zones_.begin(), zones_.end(), *written->tzid) == zones_.end()) {
      zones_.push_back(*written->tzid);
    }
    return true;
  }

  // Adds the VTIMEZONEs the written lines need, each with the rules from the year of the file's
  // earliest date on; false names the zone that has none.
  std::optional<std::string> addZones() {
    const int64_t fromYear =
        std::min(lines_.earliestYear.value_or(1970), earliestYear_.value_or(1970));
    for (const std::string& zone : zones_) {
      const LineSpan at = *lines_.zoneInsertion;
      auto text = vtimezoneText(zone, fromYear, at.crlf);
      if (!text) return zone;
      edits_.push_back({at.begin, at.begin, std::move(*text)});
    }
    return std::nullopt;
  }

  std::string apply(std::string_view bytes) { return applyEdits(bytes, std::move(edits_)); }

 private:
  const FileLines& lines_;
  const TodoLines* todo_;
  bool wasUtc(std::string_view name) const {
    return std::any_of(todo_->properties.begin(), todo_->properties.end(),
                       [&](const Property& p) { return p.name == name && p.utc; });
  }

  static std::optional<WrittenDate> writtenInUtc(const DateComponents& c, const Zone& zone) {
    if (!isDefined(c.year) || !isDefined(c.month) || !isDefined(c.day) || c.year < 0 ||
        c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 ||
        c.day > daysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23) {
      return std::nullopt;
    }
    const int64_t minute = isDefined(c.minute) ? c.minute : 0;
    const int64_t second = isDefined(c.second) ? c.second : 0;
    if (minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    const Instant instant = instantIn(zone, {c.year, c.month, c.day, c.hour, minute, second});
    return WrittenDate{"", formatUtc(instant), std::nullopt};
  }

  std::vector<ByteEdit> edits_;
  std::vector<std::string> zones_;
  std::optional<int64_t> earliestYear_;
};

}  // namespace

Status editItem(std::string_view bytes, const ItemChange& change, std::string& out) {
  const FileLines lines = fileLines(bytes);
  if (!lines.master || !lines.zoneInsertion) {
    return Status::error("The reminder's file holds no reminder the local store can change.");
  }
  Editor editor(lines);
  const std::string now = formatUtc(change.now);
  // The exception for the current occurrence, when there is one, is what the reminder is now:
  // its dates and alarms change. Its state changes with the VTODO without RECURRENCE-ID's, so
  // that readers that know nothing of exceptions see the same state.
  const TodoLines& shown = lines.current ? *lines.current : *lines.master;
  std::vector<const TodoLines*> stated{&*lines.master};
  if (lines.current) stated.push_back(&*lines.current);
  for (const TodoLines* todo : stated) {
    editor.use(*todo);
    if (change.completed) {
      if (*change.completed) {
        editor.set("STATUS", "STATUS:COMPLETED");
        editor.set("COMPLETED", "COMPLETED:" + now);
        editor.set("PERCENT-COMPLETE", "PERCENT-COMPLETE:100");
      } else {
        editor.set("STATUS", "STATUS:NEEDS-ACTION");
        editor.remove("COMPLETED");
        editor.set("PERCENT-COMPLETE", "PERCENT-COMPLETE:0");
      }
    }
  }
  editor.use(shown);
  // An exception that shows the reminder's dates gets them as lines of its own before one of
  // them changes, so that the other stays what it showed.
  if (lines.current && (change.setDue || change.setStart) && !editor.hasProperty("DUE") &&
      !editor.hasProperty("DTSTART")) {
    for (const Property& p : lines.master->properties) {
      const bool due = p.name == "DUE";
      if ((due && !change.setDue) || (p.name == "DTSTART" && !change.setStart)) {
        editor.copyLine(bytes, p.span);
      }
    }
  }
  if (change.setDue && !editor.setDate("DUE", change.due)) {
    return Status::error("The new due date cannot be written to an iCalendar file.");
  }
  if (change.setStart && !editor.setDate("DTSTART", change.start)) {
    return Status::error("The new start date cannot be written to an iCalendar file.");
  }
  for (const auto& [alarm, instant] : change.alarmTriggers) {
    if (!editor.setTrigger(alarm, instant)) {
      return Status::error("The reminder's alarms changed while it was being saved.");
    }
  }
  for (const TodoLines* todo : stated) {
    editor.use(*todo);
    editor.set("LAST-MODIFIED", "LAST-MODIFIED:" + now);
    editor.set("DTSTAMP", "DTSTAMP:" + now);
  }
  if (const auto missing = editor.addZones()) {
    return Status::error("The time zone " + *missing + " is not known to the local store.");
  }
  out = editor.apply(bytes);
  return Status();
}

}  // namespace reminders::vdir
