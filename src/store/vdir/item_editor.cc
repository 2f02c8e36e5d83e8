#include "store/vdir/item_editor.h"

#include <algorithm>
#include <set>

#include "store/vdir/ascii.h"
#include "store/vdir/components.h"
#include "store/vdir/content_lines.h"
#include "store/vdir/ical_time.h"
#include "store/vdir/zones.h"

namespace reminders::vdir {
namespace {

constexpr size_t kFoldWidth = 75;

struct Property {
  std::string name;  // upper case
  LineSpan span;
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
};

struct FileLines {
  std::optional<TodoLines> master;
  std::set<std::string> definedZones;     // TZIDs of the calendar's VTIMEZONEs, escapes resolved
  std::optional<LineSpan> zoneInsertion;  // where a new VTIMEZONE goes
};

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
    if (kind == ComponentKind::kTimezone && nameIs(line.name, "TZID")) {
      // A DUE's TZID parameter names the zone by the property's text, "A, B" for "TZID:A\, B".
      out.definedZones.emplace(unescapeText(line.value));
    } else if (kind == ComponentKind::kTodo) {
      properties.push_back({at, {asciiUpper(line.name), span}});
    } else if (kind == ComponentKind::kAlarm && nameIs(line.name, "TRIGGER")) {
      if (triggers.empty() || triggers.back().first != at) triggers.push_back({at, span});
    }
  }
  if (walk.failed() || outline.master < 0) return out;
  const int master = outline.master;
  TodoLines todo;
  for (auto& [component, property] : properties) {
    if (component == master) todo.properties.push_back(std::move(property));
  }
  todo.endLine = outline.components[master].endLine;
  for (size_t i = 0; i < outline.components.size(); ++i) {
    const Component& c = outline.components[i];
    if (c.parent == 0 && c.kind != ComponentKind::kTimezone && !out.zoneInsertion) {
      out.zoneInsertion = c.beginLine;
    }
    if (c.parent != master) continue;
    if (!todo.firstChild) todo.firstChild = c.beginLine;
    if (c.kind != ComponentKind::kAlarm) continue;
    AlarmLines alarm{std::nullopt, c.endLine};
    for (const auto& [component, span] : triggers) {
      if (component == static_cast<int>(i)) alarm.trigger = span;
    }
    todo.alarms.push_back(alarm);
  }
  if (!out.zoneInsertion) out.zoneInsertion = outline.components[0].endLine;
  out.master = std::move(todo);
  return out;
}

// A content line as written: folded at 75 octets, never inside a UTF-8 sequence, ended as its
// neighbour is.
std::string contentLine(const std::string& text, bool crlf) {
  const char* eol = crlf ? "\r\n" : "\n";
  const auto continuation = [&](size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  std::string out;
  size_t at = 0;
  size_t width = kFoldWidth;
  while (text.size() - at > width) {
    size_t cut = at + width;
    while (cut > at + 1 && continuation(cut)) --cut;
    out.append(text, at, cut - at);
    out += eol;
    out += ' ';
    at = cut;
    width = kFoldWidth - 1;
  }
  out.append(text, at);
  out += eol;
  return out;
}

struct Edit {
  size_t begin;
  size_t end;
  std::string text;
};

class Editor {
 public:
  Editor(const FileLines& lines) : lines_(lines), todo_(*lines.master) {}

  // Replaces the lines of property `name` with `text` (or, when there is none, those of
  // `instead`), else inserts it.
  void set(std::string_view name, const std::string& text, std::string_view instead = {}) {
    bool replaced = false;
    for (const std::string_view which : {name, instead}) {
      for (const Property& p : todo_.properties) {
        if (which.empty() || p.name != which) continue;
        edits_.push_back(
            {p.span.begin, p.span.end, replaced ? "" : contentLine(text, p.span.crlf)});
        replaced = true;
      }
      if (replaced) break;
    }
    if (replaced) return;
    const LineSpan at = todo_.firstChild.value_or(todo_.endLine);
    edits_.push_back({at.begin, at.begin, contentLine(text, at.crlf)});
  }

  bool hasProperty(std::string_view name) const {
    return std::any_of(todo_.properties.begin(), todo_.properties.end(),
                       [&](const Property& p) { return p.name == name; });
  }

  void remove(std::string_view name) {
    for (const Property& p : todo_.properties) {
      if (p.name == name) edits_.push_back({p.span.begin, p.span.end, ""});
    }
  }

  bool setTrigger(size_t alarm, Instant instant) {
    if (alarm >= todo_.alarms.size()) return false;
    const AlarmLines& a = todo_.alarms[alarm];
    const std::string text = "TRIGGER;VALUE=DATE-TIME:" + formatUtc(instant);
    if (a.trigger) {
      edits_.push_back({a.trigger->begin, a.trigger->end, contentLine(text, a.trigger->crlf)});
    } else {
      edits_.push_back({a.endLine.begin, a.endLine.begin, contentLine(text, a.endLine.crlf)});
    }
    return true;
  }

  // Sets or removes a DUE or DTSTART line; false when the components cannot be written.
  bool setDate(std::string_view name, const std::optional<DateComponents>& components) {
    if (!components) {
      remove(name);
      return true;
    }
    const auto written = writtenDate(*components, lines_.definedZones);
    if (!written) return false;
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

  // Adds the VTIMEZONEs the written lines need; false names the zone that has none.
  std::optional<std::string> addZones() {
    for (const std::string& zone : zones_) {
      const LineSpan at = *lines_.zoneInsertion;
      auto text = vtimezoneText(zone, at.crlf);
      if (!text) return zone;
      edits_.push_back({at.begin, at.begin, std::move(*text)});
    }
    return std::nullopt;
  }

  std::string apply(std::string_view bytes) {
    std::stable_sort(edits_.begin(), edits_.end(),
                     [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(bytes.size() + 256);
    size_t at = 0;
    for (const Edit& e : edits_) {
      out.append(bytes.substr(at, e.begin - at));
      out += e.text;
      at = std::max(at, e.end);
    }
    out.append(bytes.substr(at));
    return out;
  }

 private:
  const FileLines& lines_;
  const TodoLines& todo_;
  std::vector<Edit> edits_;
  std::vector<std::string> zones_;
};

}  // namespace

Status editItem(std::string_view bytes, const ItemChange& change, std::string& out) {
  const FileLines lines = fileLines(bytes);
  if (!lines.master || !lines.zoneInsertion) {
    return Status::error("The reminder's file holds no reminder the local store can change.");
  }
  Editor editor(lines);
  const std::string now = formatUtc(change.now);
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
  editor.set("LAST-MODIFIED", "LAST-MODIFIED:" + now);
  editor.set("DTSTAMP", "DTSTAMP:" + now);
  if (const auto missing = editor.addZones()) {
    return Status::error("The time zone " + *missing + " is not known to the local store.");
  }
  out = editor.apply(bytes);
  return Status();
}

}  // namespace reminders::vdir
