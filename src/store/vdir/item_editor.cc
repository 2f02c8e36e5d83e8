#include "store/vdir/item_editor.h"

#include <libical/ical.h>
#include <unicode/unistr.h>
#include <unicode/vtzone.h>

#include <algorithm>
#include <set>

#include "store/vdir/content_lines.h"
#include "store/vdir/ical_time.h"

namespace reminders::vdir {
namespace {

constexpr size_t kFoldWidth = 75;

struct Span {
  size_t begin = 0;
  size_t end = 0;
  bool crlf = false;
};

struct Property {
  std::string name;  // upper case
  Span span;
};

struct AlarmLines {
  std::optional<Span> trigger;
  Span endLine;
};

struct TodoLines {
  std::vector<Property> properties;  // its own, not those of its VALARMs
  std::optional<Span> firstChild;    // BEGIN of its first subcomponent
  Span endLine;
  std::vector<AlarmLines> alarms;
  bool hasRecurrenceId = false;
};

struct FileLines {
  std::optional<TodoLines> master;
  std::set<std::string> definedZones;  // TZIDs of the calendar's VTIMEZONEs, escapes resolved
  std::optional<Span> zoneInsertion;   // where a new VTIMEZONE goes
};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The layout of a file readItem accepted: where the reminder's lines are.
FileLines fileLines(std::string_view bytes) {
  FileLines out;
  std::vector<std::string> stack;
  std::optional<TodoLines> todo;
  bool inZone = false;
  LineReader reader(bytes);
  ContentLine line;
  while (reader.next(line)) {
    const Span span{line.begin, line.end, line.crlf};
    const size_t depth = stack.size();
    if (nameIs(line.name, "BEGIN")) {
      const std::string name = upper(line.value);
      if (depth == 1) {
        if (name == "VTIMEZONE") {
          inZone = true;
        } else if (!out.zoneInsertion) {
          out.zoneInsertion = span;
        }
        if (name == "VTODO") todo.emplace();
      } else if (depth == 2 && todo) {
        if (!todo->firstChild) todo->firstChild = span;
        if (name == "VALARM") todo->alarms.emplace_back();
      }
      stack.push_back(name);
      continue;
    }
    if (nameIs(line.name, "END")) {
      if (depth == 1) {
        if (!out.zoneInsertion) out.zoneInsertion = span;
      } else if (depth == 2) {
        if (stack.back() == "VTODO" && todo) {
          todo->endLine = span;
          if (!todo->hasRecurrenceId && !out.master) out.master = std::move(todo);
          todo.reset();
        }
        inZone = false;
      } else if (depth == 3 && todo && stack.back() == "VALARM") {
        todo->alarms.back().endLine = span;
      }
      stack.pop_back();
      continue;
    }
    if (depth == 2 && inZone && nameIs(line.name, "TZID")) {
      // A DUE's TZID parameter names the zone by the property's text, "A, B" for "TZID:A\, B".
      out.definedZones.emplace(unescapeText(line.value));
    } else if (depth == 2 && todo) {
      if (nameIs(line.name, "RECURRENCE-ID")) todo->hasRecurrenceId = true;
      todo->properties.push_back({upper(line.name), span});
    } else if (depth == 3 && todo && stack.back() == "VALARM" && nameIs(line.name, "TRIGGER")) {
      if (!todo->alarms.back().trigger) todo->alarms.back().trigger = span;
    }
  }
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
    const Span at = todo_.firstChild.value_or(todo_.endLine);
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
      auto text = vtimezoneText(zone);
      if (!text) return zone;
      const Span at = *lines_.zoneInsertion;
      if (!at.crlf) {
        std::string lf;
        for (size_t i = 0; i < text->size(); ++i) {
          if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
          lf += (*text)[i];
        }
        *text = std::move(lf);
      }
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

EditOutcome editItem(std::string_view bytes, const ItemChange& change) {
  const FileLines lines = fileLines(bytes);
  if (!lines.master || !lines.zoneInsertion) {
    return {std::nullopt, "The reminder's file holds no reminder the local store can change."};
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
    return {std::nullopt, "The new due date cannot be written to an iCalendar file."};
  }
  if (change.setStart && !editor.setDate("DTSTART", change.start)) {
    return {std::nullopt, "The new start date cannot be written to an iCalendar file."};
  }
  for (const auto& [alarm, instant] : change.alarmTriggers) {
    if (!editor.setTrigger(alarm, instant)) {
      return {std::nullopt, "The reminder's alarms changed while it was being saved."};
    }
  }
  editor.set("LAST-MODIFIED", "LAST-MODIFIED:" + now);
  editor.set("DTSTAMP", "DTSTAMP:" + now);
  if (const auto missing = editor.addZones()) {
    return {std::nullopt, "The time zone " + *missing + " is not known to the local store."};
  }
  return {editor.apply(bytes), ""};
}

size_t alarmCount(std::string_view bytes) {
  const FileLines lines = fileLines(bytes);
  return lines.master ? lines.master->alarms.size() : 0;
}

std::optional<std::string> vtimezoneText(const std::string& zone) {
  std::string text;
  {
    std::lock_guard lock(libicalZoneMutex());
    if (icaltimezone* builtin = icaltimezone_get_builtin_timezone(zone.c_str())) {
      if (icalcomponent* component = icaltimezone_get_component(builtin)) {
        if (const char* s = icalcomponent_as_ical_string(component)) text = s;
      }
    }
  }
  if (text.empty()) {
    std::unique_ptr<icu::VTimeZone> vtz(
        icu::VTimeZone::createVTimeZoneByID(icu::UnicodeString::fromUTF8(zone)));
    if (!vtz) return std::nullopt;
    icu::UnicodeString written;
    UErrorCode status = U_ZERO_ERROR;
    vtz->write(written, status);
    if (U_FAILURE(status)) return std::nullopt;
    written.toUTF8String(text);
  }
  if (text.empty()) return std::nullopt;
  // The zone's own TZID line names it by its bare IANA name, whatever prefix the library uses.
  std::string out;
  size_t at = 0;
  bool inTzid = false;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    eol = eol == std::string::npos ? text.size() : eol + 1;
    std::string_view line(text.data() + at, eol - at);
    at = eol;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    const bool continuation = line[0] == ' ' || line[0] == '\t';
    if (continuation && inTzid) continue;
    if (!continuation) inTzid = line.starts_with("TZID:") || line.starts_with("TZID;");
    out += inTzid ? "TZID:" + zone : std::string(line);
    out += "\r\n";
  }
  return out;
}

}  // namespace reminders::vdir
