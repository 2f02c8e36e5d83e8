// The components of an iCalendar file, found in one walk over its content lines: where each
// one begins and ends, what holds it, and which VTODO is the file's reminder. The reader and the
// editor (through item_outline.h) both walk a file with it, so they agree on its structure, its
// zones and its reminder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/vdir/ical.h"

namespace reminders::vdir {

// kTodo, kEvent and kTimezone are such components directly in the calendar; kAlarm a VALARM
// directly in a kTodo; kOther any other component.
enum class ComponentKind : uint8_t { kCalendar, kTimezone, kTodo, kEvent, kAlarm, kOther };

// Where a content line is: its first byte, just past its line ending, and that ending's style.
struct LineSpan {
  size_t begin = 0;
  size_t end = 0;
  bool crlf = false;
};

struct Component {
  ComponentKind kind = ComponentKind::kOther;
  int parent = -1;  // the index of the component that holds it; -1 for the calendar
  LineSpan beginLine;
  LineSpan endLine;              // set once its END line has been walked
  bool hasRecurrenceId = false;  // a kTodo with a RECURRENCE-ID property of its own
};

// A VTIMEZONE of the calendar: its TZID (the last TZID line's value, escapes resolved: a TZID
// parameter names the zone by that text, "A, B" for "TZID:A\, B") and where its text is, from
// its BEGIN line to just past its END line (`end` is set once that has been walked).
struct DefinedZone {
  std::string tzid;
  size_t begin = 0;
  size_t end = 0;

  std::string_view text(std::string_view bytes) const { return bytes.substr(begin, end - begin); }
};

// What a walk has found so far. Kept by the caller and reused between files, so its buffers are.
struct FileOutline {
  std::vector<Component> components;  // in the order of their BEGIN lines
  // The reminder: the first kTodo without RECURRENCE-ID (the others are its exceptions), -1 while
  // there is none; `masters` counts all such kTodos, of which a usable file has exactly one.
  int master = -1;
  int masters = 0;
  std::vector<DefinedZone> zones;  // in file order

 private:
  friend class ComponentWalk;
  std::vector<int> open_;  // the components begun and not yet ended, innermost last
  std::vector<std::string> openNames_;
  std::string lineScratch_;  // the line reader's, kept between files
  bool closed_ = false;
};

// Walks the content lines of a file (see LineReader), pairing BEGIN and END. The file does not
// parse when a line is malformed, when it is not exactly one VCALENDAR with nothing but empty
// lines outside it, when an END does not name the innermost open component (letter case aside),
// when a BEGIN does not name a component or components nest deeper than 32.
class ComponentWalk {
 public:
  enum class Event { kBegin, kProperty, kEnd };

  ComponentWalk(std::string_view bytes, FileOutline& outline);

  // The next BEGIN, property or END line, as line() and component(). Returns false at the end
  // of the bytes and as soon as the file does not parse; failed() tells the two apart. The
  // outline is complete when it returns false without failing; at a kEnd, `master` already
  // counts the component just ended.
  // Inline: the reader calls it for every line of every file of a query, and most lines are
  // properties.
  bool next(Event& event) {
    if (failed_) return false;
    if (!reader_.next(line_)) return atEnd();
    if (outline_.closed_) return fail();
    if (nameIs(line_.name, "BEGIN") || nameIs(line_.name, "END")) return beginOrEnd(event);
    if (outline_.open_.empty()) return fail();
    component_ = outline_.open_.back();
    Component& c = outline_.components[component_];
    kind_ = c.kind;
    if (kind_ == ComponentKind::kTodo && nameIs(line_.name, "RECURRENCE-ID")) {
      c.hasRecurrenceId = true;
    } else if (kind_ == ComponentKind::kTimezone && nameIs(line_.name, "TZID")) {
      outline_.zones.back().tzid = unescapeText(line_.value);
    }
    event = Event::kProperty;
    return true;
  }
  bool failed() const { return failed_; }

  const ContentLine& line() const { return line_; }
  // The index of the component that begins or ends, or that holds the property, and its kind.
  int component() const { return component_; }
  ComponentKind kind() const { return kind_; }

 private:
  bool atEnd();
  bool beginOrEnd(Event& event);
  bool fail() {
    failed_ = true;
    return false;
  }

  LineReader reader_;
  FileOutline& outline_;
  ContentLine line_;
  int component_ = -1;
  ComponentKind kind_ = ComponentKind::kOther;
  bool failed_ = false;
};

}  // namespace reminders::vdir
