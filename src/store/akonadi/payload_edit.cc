// ADAPTER: see payload_edit.h.
#include "store/akonadi/payload_edit.h"

#include <map>
#include <set>

#include "ical/content_lines.h"
#include "ical/ical_time.h"
#include "ical/zones.h"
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
  // The VTODO's own lines (not its alarms'), by upper-case name, in order: [begin, end).
  std::map<std::string, std::vector<std::pair<size_t, size_t>>> lines;
  std::map<std::string, std::vector<ical::StoredDate>> dates;  // DUE, DTSTART as read
  // For each VALARM, in order: its TRIGGER line [begin, end), when it has one.
  std::vector<std::optional<std::pair<size_t, size_t>>> triggers;
  std::set<std::string> zones;  // the TZIDs of the payload's VTIMEZONEs
};

Layout layoutOf(std::string_view payload) {
  Layout l;
  ical::LineReader reader(payload);
  ical::ContentLine line;
  std::vector<std::string> open;
  bool inTodo = false, done = false;
  while (reader.next(line)) {
    if (nameIs(line.name, "BEGIN")) {
      open.emplace_back(line.value);
      if (open.size() == 2 && nameIs(line.value, "VTODO") && !done) {
        inTodo = true;
        l.todoBegin = line.begin;
        l.crlf = line.crlf;
      }
      if (inTodo && open.size() == 3 && nameIs(line.value, "VALARM")) l.triggers.emplace_back();
      continue;
    }
    if (nameIs(line.name, "END")) {
      if (inTodo && open.size() == 2) {
        inTodo = false;
        done = true;
        l.todoEnd = line.begin;
      }
      if (!open.empty()) open.pop_back();
      continue;
    }
    if (open.size() == 2 && nameIs(open[1], "VTIMEZONE") && nameIs(line.name, "TZID")) {
      l.zones.insert(ical::unescapeText(line.value));
    }
    if (!inTodo) continue;
    if (open.size() == 3 && nameIs(open[2], "VALARM") && nameIs(line.name, "TRIGGER") &&
        !l.triggers.empty() && !l.triggers.back()) {
      l.triggers.back() = std::pair(line.begin, line.end);
      continue;
    }
    if (open.size() != 2) continue;
    std::string name(line.name);
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    l.lines[name].emplace_back(line.begin, line.end);
    if (name == "DUE" || name == "DTSTART") {
      if (auto d =
              ical::parseDateValue(line.value, line.params, ical::DateForms::kDateOrDateTime)) {
        l.dates[name].push_back(*d);
      }
    }
  }
  l.found = done && !reader.failed();
  return l;
}

}  // namespace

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
    for (const auto& [b, e] : found->second) edits.push_back({b, e, ""});
  };
  const auto add = [&](const std::string& text) {
    edits.push_back({l.todoEnd, l.todoEnd, ical::foldedLine(text, l.crlf)});
  };
  std::string zonesToAdd;
  const auto setDate = [&](const std::string& name, const std::optional<DateComponents>& value) {
    const bool wasUtc =
        l.dates.count(name) != 0 && l.dates.at(name).front().form == ical::StoredDate::Form::kUtc;
    removeAll(name);
    if (!value) return true;
    if (wasUtc && isDefined(value->hour) &&
        value->timeZone == ical::toComponents(l.dates.at(name).front()).timeZone) {
      const auto instant = GregorianCalendar().dateFromComponents(*value);
      if (!instant) return false;
      add(name + ":" + ical::formatUtc(*instant));
      return true;
    }
    const auto written = ical::writtenDate(*value, l.zones);
    if (!written) return false;
    add(name + written->params + ":" + written->value);
    if (written->tzid && zonesToAdd.find("TZID:" + *written->tzid) == std::string::npos) {
      const auto vtimezone = ical::vtimezoneForFile(*written->tzid, value->year - 1, l.crlf);
      if (vtimezone) zonesToAdd += *vtimezone;
    }
    return true;
  };

  if (change.completed) {
    removeAll("STATUS");
    removeAll("COMPLETED");
    removeAll("PERCENT-COMPLETE");
    if (*change.completed) {
      add("STATUS:COMPLETED");
      add("COMPLETED:" + ical::formatUtc(change.now));
      add("PERCENT-COMPLETE:100");
    } else {
      add("STATUS:NEEDS-ACTION");
      add("PERCENT-COMPLETE:0");
    }
  }
  if ((change.setDue && !setDate("DUE", change.due)) ||
      (change.setStart && !setDate("DTSTART", change.start))) {
    why = "The task's new date cannot be written.";
    return std::nullopt;
  }
  for (const auto& [index, instant] : change.alarmTriggers) {
    if (index >= l.triggers.size() || !l.triggers[index]) {
      why = "The task's alarm cannot be moved.";
      return std::nullopt;
    }
    const auto [b, e] = *l.triggers[index];
    edits.push_back(
        {b, e, ical::foldedLine("TRIGGER;VALUE=DATE-TIME:" + ical::formatUtc(instant), l.crlf)});
  }
  if (change.stopRepeating) {
    removeAll("RRULE");
    removeAll("RDATE");
    removeAll("EXDATE");
  }
  removeAll("DTSTAMP");
  removeAll("LAST-MODIFIED");
  add("DTSTAMP:" + ical::formatUtc(change.now));
  add("LAST-MODIFIED:" + ical::formatUtc(change.now));
  if (!zonesToAdd.empty()) edits.push_back({l.todoBegin, l.todoBegin, zonesToAdd});
  return ical::applyEdits(payload, std::move(edits));
}

}  // namespace reminders::akonadi
