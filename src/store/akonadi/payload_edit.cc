// ADAPTER: see payload_edit.h.
#include "store/akonadi/payload_edit.h"

#include <map>
#include <set>

#include "ical/content_lines.h"
#include "ical/ical_time.h"
#include "ical/occurrence.h"
#include "ical/override.h"
#include "ical/series_close.h"
#include "ical/todo_state.h"
#include "ical/zones.h"
#include "store/akonadi/payload.h"
#include "text/ascii.h"
#include "time/gregorian.h"

namespace reminders::akonadi {
namespace {

// Where the lines of the payload's VTODO are.
struct Layout {
  bool crlf = true;
  size_t todoBegin = 0;  // the BEGIN:VTODO line
  size_t todoEnd = 0;    // the END:VTODO line's first byte
  bool found = false;
  // The VTODO's own lines (not its alarms'), by upper-case name, in order.
  struct Line {
    size_t begin, end;
    std::string params, value;  // copies: a folded line's views end with the reader's next line
  };
  std::map<std::string, std::vector<Line>> lines;
  // For each VALARM, in order: its TRIGGER line, when it has one.
  std::vector<std::optional<Line>> triggerLines;
  // Views into the payload, which must therefore outlive the layout.
  std::map<std::string, std::string_view> vtimezones;          // by TZID, from BEGIN to END
  // A date that cannot be read is left out, so `lines` may hold a DUE that `dates` lacks; a name
  // present here has at least one date.
  std::map<std::string, std::vector<ical::StoredDate>> dates;  // DUE, DTSTART as read
  // For each VALARM, in order: its TRIGGER line [begin, end), when it has one.
  std::vector<std::optional<std::pair<size_t, size_t>>> triggers;
  std::set<std::string> zones;  // the TZIDs of the payload's VTIMEZONEs
};

// Walks the payload as readTodo does, but records where the lines are instead of what they mean,
// so that edits can replace single lines and leave the other bytes as they were.
Layout layoutOf(std::string_view payload) {
  Layout l;
  ical::LineReader reader(payload);
  ical::ContentLine line;
  std::vector<std::string> open;
  bool inTodo = false, done = false;
  std::string zoneId;
  size_t zoneBegin = 0;
  while (reader.next(line)) {
    if (nameIs(line.name, "BEGIN")) {
      open.emplace_back(line.value);
      if (open.size() == 2 && nameIs(line.value, "VTODO") && !done) {
        inTodo = true;
        l.todoBegin = line.begin;
        l.crlf = line.crlf;
      }
      if (inTodo && open.size() == 3 && nameIs(line.value, "VALARM")) {
        // Both lists get an empty slot per VALARM, filled by its first TRIGGER, so they stay
        // parallel and an index counts VALARMs, with or without a trigger.
        l.triggers.emplace_back();
        l.triggerLines.emplace_back();
      }
      if (open.size() == 2 && nameIs(line.value, "VTIMEZONE")) {
        zoneBegin = line.begin;
        zoneId.clear();
      }
      continue;
    }
    if (nameIs(line.name, "END")) {
      if (inTodo && open.size() == 2) {
        inTodo = false;
        done = true;
        l.todoEnd = line.begin;
      }
      if (open.size() == 2 && nameIs(line.value, "VTIMEZONE") && !zoneId.empty()) {
        l.vtimezones[zoneId] = payload.substr(zoneBegin, line.end - zoneBegin);
      }
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (open.size() == 2 && nameIs(open[1], "VTIMEZONE") && nameIs(line.name, "TZID")) {
      zoneId = ical::unescapeText(line.value);
      l.zones.insert(zoneId);
    }
    if (!inTodo) continue;
    if (open.size() == 3 && nameIs(open[2], "VALARM") && nameIs(line.name, "TRIGGER") &&
        !l.triggers.empty() && !l.triggers.back()) {
      l.triggers.back() = std::pair(line.begin, line.end);
      l.triggerLines.back() =
          Layout::Line{line.begin, line.end, std::string(line.params), std::string(line.value)};
      continue;
    }
    if (open.size() != 2) continue;
    std::string name(line.name);
    // Names are matched without regard to case, while the lookups in `lines` use upper-case keys:
    // a line written "due" is filed under "DUE".
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    l.lines[name].push_back(
        {line.begin, line.end, std::string(line.params), std::string(line.value)});
    if (name == "DUE" || name == "DTSTART") {
      if (auto d =
              ical::parseDateValue(line.value, line.params, ical::DateForms::kDateOrDateTime)) {
        l.dates[name].push_back(*d);
      }
    }
  }
  // False when the VTODO is never closed or the reader failed anywhere; the offsets must not be
  // used then.
  l.found = done && !reader.failed();
  return l;
}

}  // namespace

// Collects byte edits against the unchanged payload and applies them together at the end, so the
// offsets from layoutOf hold for each of them. A failure returns before that with the reason in
// `why`, and no partly edited text gets out.
std::optional<std::string> editTodo(std::string_view payload, const TodoChange& change,
                                    std::string& why) {
  const Layout l = layoutOf(payload);
  if (!l.found) {
    why = "The task's data in KDE's task store could not be read.";
    return std::nullopt;
  }
  std::vector<ical::ByteEdit> edits;
  const auto removeAll = [&](const std::string& name) {
    const auto found = l.lines.find(name);
    if (found == l.lines.end()) return;
    for (const auto& line : found->second) edits.push_back({line.begin, line.end, ""});
  };
  const auto add = [&](const std::string& text) {
    // An empty range at END:VTODO inserts the line as one of the VTODO's own, after its alarms,
    // with the line ending its BEGIN line has.
    edits.push_back({l.todoEnd, l.todoEnd, ical::foldedLine(text, l.crlf)});
  };
  std::string zonesToAdd;
  const auto setDate = [&](const std::string& name, const std::optional<DateComponents>& value) {
    // Taken from the old line, since the form the date had helps decide whether the new one is
    // written as a UTC instant or as a clock time.
    const bool wasUtc =
        l.dates.count(name) != 0 && l.dates.at(name).front().form == ical::StoredDate::Form::kUtc;
    removeAll(name);
    // No value means the property is to go: removing its lines is the whole change, and it
    // succeeds.
    if (!value) return true;
    if (ical::writtenAsInstant(*value, wasUtc)) {
      const auto instant = GregorianCalendar().dateFromComponents(*value);
      if (!instant) return false;
      add(name + ":" + ical::formatUtc(*instant));
      return true;
    }
    const auto written = ical::writtenDate(*value, l.zones);
    if (!written) return false;
    add(name + written->params + ":" + written->value);
    // DTSTART and DUE moved to the same new zone would each ask for its VTIMEZONE; looking for the
    // TZID in what is already queued adds it once.
    if (written->tzid && zonesToAdd.find("TZID:" + *written->tzid) == std::string::npos) {
      const auto vtimezone = ical::vtimezoneForFile(*written->tzid, value->year - 1, l.crlf);
      if (vtimezone) zonesToAdd += *vtimezone;
    }
    return true;
  };

  // Lines written in place of every line of their property (ical::LineChange).
  const auto write = [&](const std::vector<ical::LineChange>& lines) {
    for (const ical::LineChange& line : lines) {
      // Such a change applies just to a property the VTODO already has, and does not introduce it.
      if (line.whereHeld && l.lines.count(line.name) == 0) continue;
      // The old lines go whether or not a new value follows, so a change without a value is a
      // removal.
      removeAll(line.name);
      if (line.value) add(std::string(line.name) + ":" + *line.value);
    }
  };
  if (change.completed) write(ical::stateLines(*change.completed, change.now));
  // `setDue` and `due` are separate so that "leave the due date" and "remove it" can be told
  // apart: the flag set with no value removes the DUE line.
  if ((change.setDue && !setDate("DUE", change.due)) ||
      (change.setStart && !setDate("DTSTART", change.start))) {
    why = "The task's new date cannot be written.";
    return std::nullopt;
  }
  for (const auto& [index, instant] : change.alarmTriggers) {
    // The index counts VALARMs. One past the end, or an alarm without a TRIGGER, has no line to
    // replace, and the whole edit is refused.
    if (index >= l.triggers.size() || !l.triggers[index]) {
      why = "The task's alarm cannot be moved.";
      return std::nullopt;
    }
    const auto [b, e] = *l.triggers[index];
    edits.push_back(
        {b, e, ical::foldedLine("TRIGGER;VALUE=DATE-TIME:" + ical::formatUtc(instant), l.crlf)});
  }
  if (change.closedSeries) {
    // Pairs values with the property's lines by position. A line with no value, or beyond the end
    // of the list, is deleted; one whose value is unchanged is not touched, which keeps its bytes
    // and folding. With two RDATE lines and one new value, the first is rewritten with its own
    // parameters and the second goes.
    const auto leave = [&](const std::string& name,
                           const std::vector<std::optional<std::string>>& values) {
      const auto found = l.lines.find(name);
      if (found == l.lines.end()) return;
      for (size_t i = 0; i < found->second.size(); ++i) {
        const Layout::Line& at = found->second[i];
        const std::optional<std::string> value = i < values.size() ? values[i] : std::nullopt;
        if (value && *value == at.value) continue;
        edits.push_back(
            {at.begin, at.end,
             value ? ical::foldedLine(name + at.params + ":" + *value, l.crlf) : std::string()});
      }
    };
    leave("RRULE", change.closedSeries->rules);
    leave("RDATE", change.closedSeries->rdates);
    leave("EXDATE", change.closedSeries->exdates);
  }
  // Replaced on each edit, whatever else changed, so the item carries the time of this write.
  removeAll("DTSTAMP");
  removeAll("LAST-MODIFIED");
  add("DTSTAMP:" + ical::formatUtc(change.now));
  add("LAST-MODIFIED:" + ical::formatUtc(change.now));
  // Placed ahead of BEGIN:VTODO, because a VTIMEZONE stands beside the VTODO and not inside it.
  if (!zonesToAdd.empty()) edits.push_back({l.todoBegin, l.todoBegin, zonesToAdd});
  return ical::applyEdits(payload, std::move(edits));
}

}  // namespace reminders::akonadi

namespace reminders::akonadi {

// Replaces the first UID line and nothing else, not even the time stamps; gives nothing when the
// payload cannot be read or its VTODO has no UID.
std::optional<std::string> withUid(std::string_view payload, const std::string& uid) {
  const Layout l = layoutOf(payload);
  const auto found = l.lines.find("UID");
  if (!l.found || found == l.lines.end()) return std::nullopt;
  const Layout::Line& at = found->second.front();
  return ical::applyEdits(payload, {{at.begin, at.end, ical::foldedLine("UID:" + uid, l.crlf)}});
}

namespace {

// KCalendarCore's property for the start of the occurrence a repeating to-do stands at.
constexpr const char* kRecurrenceAt = "X-KDE-LIBKCAL-DTRECURRENCE";

// A task's series as src/ical/ reads it, from its payload's lines and its exceptions'.
struct SeriesRead {
  ical::SeriesLines lines;
  // The payloads' layouts, which `lines` views.
  std::vector<Layout> exceptionLayouts;
  // `lines` views the text of these copies too, so a SeriesRead is filled in place and used where
  // it is: the `lines` of a copied one would still point into the first.
  std::vector<Layout::Line> rules, rdates, exdates;
  // Runs parallel to `lines.alarmTriggers`: entry i is the VALARM that trigger i came from.
  std::vector<size_t> absolute;  // the VALARMs whose TRIGGER is set for an instant
  // These three point into the task's Layout, not into this struct.
  const Layout::Line* start = nullptr;
  const Layout::Line* due = nullptr;
  const Layout::Line* anchor = nullptr;
  int anchorException = -1;  // the exception for the occurrence at the anchor (shownException)
};

// Reads the series of the task laid out in `l` (which must outlive `s`) into `s`; false when it
// has no anchor or an exception has no RECURRENCE-ID.
bool readSeries(const Layout& l, const std::vector<std::string_view>& exceptions,
                const std::vector<bool>& done, SeriesRead& s) {
  const auto first = [&](const std::string& name) -> const Layout::Line* {
    const auto found = l.lines.find(name);
    return found == l.lines.end() || found->second.empty() ? nullptr : &found->second.front();
  };
  s.start = first("DTSTART");
  s.due = first("DUE");
  s.anchor = s.start != nullptr ? s.start : s.due;
  if (s.anchor == nullptr) return false;
  ical::SeriesLines& series = s.lines;
  series.anchor = {s.anchor->params, s.anchor->value};
  // Handed over just when there is a DTSTART as well. With a DUE alone, that DUE is already the
  // anchor, and `series.due` stays empty.
  if (s.start != nullptr && s.due != nullptr)
    series.due = ical::DateText{s.due->params, s.due->value};
  const auto all = [&](const std::string& name) {
    const auto found = l.lines.find(name);
    return found == l.lines.end() ? std::vector<Layout::Line>() : found->second;
  };
  s.rules = all("RRULE");
  s.rdates = all("RDATE");
  s.exdates = all("EXDATE");
  for (const auto& r : s.rules) series.rules.push_back(r.value);
  for (const auto& r : s.rdates) series.rdates.push_back({r.params, r.value});
  for (const auto& r : s.exdates) series.exdates.push_back({r.params, r.value});
  const auto anchor =
      ical::parseDateValue(s.anchor->value, s.anchor->params, ical::DateForms::kDateOrDateTime);
  // `recurrenceIds` below views strings inside these layouts, so the room is reserved first and no
  // push_back moves a layout already viewed.
  s.exceptionLayouts.reserve(exceptions.size());
  for (size_t i = 0; i < exceptions.size(); ++i) {
    s.exceptionLayouts.push_back(layoutOf(exceptions[i]));
    const auto found = s.exceptionLayouts.back().lines.find("RECURRENCE-ID");
    if (found == s.exceptionLayouts.back().lines.end()) return false;
    // Changed in the layout's copy of the line, never in the exception's payload.
    Layout::Line& id = found->second.front();
    // KCalendarCore's midnight for a day (recurrenceIdOf) read as the day it names.
    if (anchor) {
      const auto written =
          ical::parseDateValue(id.value, id.params, ical::DateForms::kDateOrDateTime);
      const auto named = recurrenceIdOf(written, *anchor);
      // The form differs just when recurrenceIdOf turned a midnight into a day. The text is then
      // made to match: "20240301T000000" is cut to its first eight characters, "20240301", and the
      // parameters become ";VALUE=DATE".
      if (named && written && named->form != written->form) {
        id.params = ";VALUE=DATE";
        id.value.resize(8);
      }
    }
    series.recurrenceIds.push_back({id.params, id.value});
    // An exception beyond the end of `done` counts as not done.
    series.doneExceptions.push_back(i < done.size() && done[i]);
  }
  for (size_t i = 0; i < l.triggerLines.size(); ++i) {
    const auto& t = l.triggerLines[i];
    if (!t) continue;
    const auto value = ical::paramValue(t->params, "VALUE");
    // A trigger relative to the task's dates follows them when they move; just those set for an
    // instant need a new value for another occurrence.
    if (!value || !nameIs(*value, "DATE-TIME")) continue;
    s.absolute.push_back(i);
    series.alarmTriggers.push_back({t->params, t->value});
  }
  series.zones = &l.vtimezones;
  if (anchor) {
    // Reads the ids as rewritten above, so a day written as midnight already compares as that day.
    // Without a readable anchor the index stays -1.
    s.anchorException = ical::shownException(*anchor, series.recurrenceIds.size(), [&](size_t i) {
      const ical::DateText& id = series.recurrenceIds[i];
      return ical::parseDateValue(id.value, id.params, ical::DateForms::kDateOrDateTime);
    });
  }
  return true;
}

}  // namespace

bool standsLater(std::string_view payload, const std::vector<std::string_view>& exceptions,
                 const std::vector<bool>& done, int anchorException, bool taskDone,
                 ical::LaterOccurrence& later) {
  // Declared before `s`, which points into it and so must go first.
  const Layout l = layoutOf(payload);
  SeriesRead s;
  if (!l.found || !readSeries(l, exceptions, done, s)) return false;
  return ical::standsLater(s.lines, anchorException, taskDone, later);
}

// Makes the payload of a new exception for the later occurrence the series stands at: a copy of
// the task moved there, without its recurrence lines and with a RECURRENCE-ID. The UID line is
// kept, as it ties the exception to its series.
std::optional<std::string> laterException(std::string_view payload,
                                          const std::vector<std::string_view>& exceptions,
                                          const std::vector<bool>& done) {
  const Layout l = layoutOf(payload);
  SeriesRead s;
  if (!l.found || !readSeries(l, exceptions, done, s)) return std::nullopt;
  ical::LaterOccurrence later;
  // Nothing is made when the series does not stand later, when no open occurrence is left, or when
  // an exception already names the later one: a second for the same occurrence would compete with
  // it.
  if (!ical::standsLater(s.lines, s.anchorException, false, later) || !later.at ||
      later.exception >= 0) {
    return std::nullopt;
  }
  const ical::Occurrence& at = *later.at;
  const std::string clock = ical::formatClock(at.start, at.startForm);
  std::vector<ical::ByteEdit> edits;
  const auto line = [&](const std::string& text) { return ical::foldedLine(text, l.crlf); };
  // The old parameters are kept and the clock time is written in their terms:
  // DTSTART;TZID=Europe/Berlin:20240301T090000, moved a week, becomes
  // DTSTART;TZID=Europe/Berlin:20240308T090000.
  edits.push_back(
      {s.anchor->begin, s.anchor->end,
       line((s.anchor == s.start ? "DTSTART" : "DUE") + s.anchor->params + ":" + clock)});
  if (s.lines.due && at.due) {
    edits.push_back({s.due->begin, s.due->end,
                     line("DUE" + s.due->params + ":" + ical::formatClock(*at.due, at.dueForm))});
  }
  // `absolute` leads from the i-th moved trigger back to its VALARM: with a relative alarm first
  // and an absolute one second it is {1}, so trigger 0 is written to the second alarm.
  for (size_t i = 0; i < s.absolute.size() && i < at.alarmTriggers.size(); ++i) {
    const auto& t = *l.triggerLines[s.absolute[i]];
    edits.push_back(
        {t.begin, t.end, line("TRIGGER;VALUE=DATE-TIME:" + ical::formatUtc(at.alarmTriggers[i]))});
  }
  // An exception stands for a single occurrence; with these lines left in, the copy would repeat
  // by itself.
  for (const auto* lines : {&s.rules, &s.rdates, &s.exdates}) {
    for (const Layout::Line& r : *lines) edits.push_back({r.begin, r.end, ""});
  }
  edits.push_back({l.todoEnd, l.todoEnd, line(ical::laterRecurrenceId(s.lines, at))});
  return ical::applyEdits(payload, std::move(edits));
}

// Works out both halves of closing one occurrence of a series: in `next.payload` the task to
// create for the following occurrence, and in `next.closed` the recurrence lines the closed task
// keeps, in the form editTodo takes as `closedSeries`. It changes neither payload itself.
bool nextOccurrence(std::string_view payload, const std::vector<std::string>& exceptions,
                    const std::vector<bool>& done, Instant now, NextOccurrence& next,
                    std::string& why) {
  // Set ahead so that each early return of false carries it; after a return of true the text means
  // nothing.
  why = "The repeating task's series cannot be followed.";
  const Layout l = layoutOf(payload);
  if (!l.found) return false;
  const auto first = [&](const std::string& name) -> const Layout::Line* {
    const auto found = l.lines.find(name);
    return found == l.lines.end() || found->second.empty() ? nullptr : &found->second.front();
  };
  const auto all = [&](const std::string& name) {
    const auto found = l.lines.find(name);
    return found == l.lines.end() ? std::vector<Layout::Line>() : found->second;
  };
  const Layout::Line* uid = first("UID");
  const std::vector<std::string_view> views(exceptions.begin(), exceptions.end());
  SeriesRead s;
  if (uid == nullptr || !readSeries(l, views, done, s)) return false;
  const ical::SeriesLines& series = s.lines;
  const Layout::Line* anchor = s.anchor;
  const Layout::Line* start = s.start;
  const Layout::Line* due = s.due;
  const std::vector<Layout::Line>&rules = s.rules, &rdates = s.rdates, &exdates = s.exdates;
  const std::vector<size_t>& absolute = s.absolute;

  // The task itself is being closed: its own state does not count.
  ical::LaterOccurrence later;
  // When the series already stands past its anchor, because exceptions closed the earlier
  // occurrences, closing starts from that later occurrence and not from the anchor.
  const bool atLater = ical::standsLater(series, s.anchorException, false, later);
  ical::SeriesClose close;
  if (!ical::closeSeries(series, atLater ? &later : nullptr, close)) return false;
  std::optional<ical::Occurrence>& occurrence = close.next;

  // Clears what the caller passed in. When the series has no further occurrence the result is true
  // with an empty payload and no `closed`, so callers must check for that before creating a task.
  next = NextOccurrence();
  if (!occurrence) return true;
  next.later = occurrence->later;
  TodoChange::SeriesLinesLeft& left = next.closed.emplace();
  // A closed task that stays a series gets its ended rules and its EXDATEs unchanged. Otherwise
  // the rules and EXDATEs are left empty, which makes editTodo delete those lines, and just the
  // earlier RDATEs remain.
  if (close.keepsSeries) {
    left.rules.assign(close.end.rules.begin(), close.end.rules.end());
    left.rdates = close.end.rdates;
    for (const ical::DateText& e : series.exdates) left.exdates.emplace_back(std::string(e.value));
  } else {
    left.rdates = close.earlierRdates;
  }
  const std::string clock = ical::formatClock(occurrence->start, occurrence->startForm);
  // Built from the task's own UID and the occurrence's start. The line holds the UID in escaped
  // form, so it is unescaped first.
  next.uid = ical::occurrenceUid(ical::unescapeText(uid->value), clock, 0);

  std::vector<ical::ByteEdit> edits;
  const auto line = [&](const std::string& text) { return ical::foldedLine(text, l.crlf); };
  const auto replace = [&](const Layout::Line& at, const std::string& name,
                           const std::optional<std::string>& value) {
    edits.push_back({at.begin, at.end, value ? line(name + at.params + ":" + *value) : ""});
  };
  replace(*anchor, anchor == start ? "DTSTART" : "DUE", clock);
  // `series.due` is set just when the task has both dates, so `due` is not null here and is not
  // the anchor line replaced above.
  if (series.due) replace(*due, "DUE", ical::formatClock(*occurrence->due, occurrence->dueForm));
  // Here and in the next three loops entry i belongs to line i, so closeSeries must give one entry
  // for each line it was handed. An entry without a value deletes its line.
  for (size_t i = 0; i < rules.size(); ++i) replace(rules[i], "RRULE", occurrence->rules[i]);
  for (size_t i = 0; i < rdates.size(); ++i) replace(rdates[i], "RDATE", occurrence->rdates[i]);
  for (size_t i = 0; i < exdates.size(); ++i) replace(exdates[i], "EXDATE", occurrence->exdates[i]);
  for (size_t i = 0; i < absolute.size(); ++i) {
    const auto& t = *l.triggerLines[absolute[i]];
    edits.push_back(
        {t.begin, t.end,
         line("TRIGGER;VALUE=DATE-TIME:" + ical::formatUtc(occurrence->alarmTriggers[i]))});
  }
  const auto removeAll = [&](const std::string& name) {
    for (const auto& at : all(name)) edits.push_back({at.begin, at.end, ""});
  };
  const auto add = [&](const std::string& text) {
    edits.push_back({l.todoEnd, l.todoEnd, line(text)});
  };
  // The remaining properties in which the new task differs from the closed one, by the same rules
  // as the write step of editTodo: skip those that need an existing line, remove the old lines,
  // then add the value if there is one.
  for (const ical::LineChange& change : ical::nextOccurrenceLines(next.uid, now)) {
    if (change.whereHeld && first(change.name) == nullptr) continue;
    removeAll(change.name);
    if (change.value) add(std::string(change.name) + ":" + *change.value);
  }
  // KCalendarCore's record of the occurrence a repeating to-do stands at, which it writes into
  // every payload and KDE's apps show as the to-do's dates: copied, it would keep the next
  // occurrence at the closed one. Without it KCalendarCore takes the new DTSTART and writes that.
  removeAll(kRecurrenceAt);
  // The edits all refer to offsets in the original payload, so they are applied in one go.
  next.payload = ical::applyEdits(payload, std::move(edits));
  return true;
}

}  // namespace reminders::akonadi
