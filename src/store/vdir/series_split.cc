#include "store/vdir/series_split.h"

#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "ical/override.h"
#include "ical/series_close.h"
#include "ical/series_frame.h"
#include "ical/todo_state.h"
#include "store/vdir/ical.h"
#include "store/vdir/item_outline.h"
#include "store/vdir/item_reader.h"
#include "store/vdir/override.h"
#include "text/ascii.h"
#include "time/civil.h"

namespace reminders::vdir {
namespace {

DateText dateText(const PropertyLine& p) { return {p.params, p.value}; }

// The state of a VTODO of the file by the shared rule.
TodoState stateOf(const TodoOutline& t) {
  const PropertyLine* status = t.find("STATUS");
  return todoState(status ? statusWord(status->value) : StatusWord::kNone,
                   t.find("COMPLETED") != nullptr);
}

// A TZID as the value of a VTIMEZONE's TZID line, which a TZID parameter names by its text.
std::string escapedTzid(std::string_view tzid) {
  std::string out;
  for (const char c : tzid) {
    if (c == '\\' || c == ';' || c == ',') out += '\\';
    out += c;
  }
  return out;
}

// `bytes` with a VTIMEZONE for each system zone that a TZID of its VTODOs names and none of its
// VTIMEZONEs defines, as a save adds one (see editItem): before the calendar's first component
// that is not a VTIMEZONE, with the rules from the year of the file's earliest date on, and the
// TZID as the dates write it. Nothing when the system cannot write the rules of such a zone.
std::optional<std::string> withZones(std::string bytes) {
  const ItemOutline file = outlineItem(bytes);
  if (file.master < 0) return bytes;
  std::set<std::string> defined;
  for (const DefinedZone& zone : file.zones) defined.insert(zone.tzid);
  LineEdits edits;
  bool added = false;
  const auto define = [&](const PropertyLine& line) {
    const auto tzid = paramValue(line.params, "TZID");
    if (!tzid || defined.count(std::string(*tzid)) != 0) return true;
    const auto iana = ianaZoneName(*tzid);
    if (!iana) return true;
    auto text = vtimezoneForFile(*iana, file.earliestYear.value_or(1970), file.zoneInsertion.crlf);
    if (!text) return false;
    // The rules' TZID line names the zone as the dates do.
    const std::string ianaLine = "TZID:" + *iana;
    const size_t at = text->find(ianaLine);
    if (at != std::string::npos) text->replace(at, ianaLine.size(), "TZID:" + escapedTzid(*tzid));
    edits.insertText(file.zoneInsertion, std::move(*text));
    defined.emplace(*tzid);
    added = true;
    return true;
  };
  for (const TodoOutline& todo : file.todos) {
    for (const PropertyLine& line : todo.properties) {
      if (!define(line)) return std::nullopt;
    }
    for (const AlarmOutline& alarm : todo.alarms) {
      if (alarm.trigger && !define(*alarm.trigger)) return std::nullopt;
    }
  }
  if (!added) return bytes;
  return edits.apply(bytes);
}

// The series of the reminder `master` of `file` as the next occurrence is computed from it,
// with the lines it was read from.
struct SeriesOf {
  SeriesLines lines;
  std::map<std::string, std::string_view> zones;  // the file's VTIMEZONE texts by TZID
  const PropertyLine* anchor = nullptr;
  const PropertyLine* due = nullptr;  // beside a DTSTART
  std::vector<const PropertyLine*> rules, rdates, exdates;
  std::vector<const TodoOutline*> exceptions;
  std::vector<const PropertyLine*> triggers;  // the absolute ones
};

// Nothing when the reminder does not repeat.
std::optional<SeriesOf> seriesOf(std::string_view bytes, const ItemOutline& file,
                                 const TodoOutline& master) {
  SeriesOf s;
  for (const PropertyLine& p : master.properties) {
    if (p.upper == "RRULE") {
      s.rules.push_back(&p);
      s.lines.rules.push_back(p.value);
    }
    if (p.upper == "RDATE") {
      s.rdates.push_back(&p);
      s.lines.rdates.push_back(dateText(p));
    }
    if (p.upper == "EXDATE") {
      s.exdates.push_back(&p);
      s.lines.exdates.push_back(dateText(p));
    }
  }
  const PropertyLine* startLine = master.find("DTSTART");
  const PropertyLine* dueLine = master.find("DUE");
  s.anchor = startLine ? startLine : dueLine;
  if ((s.rules.empty() && s.lines.rdates.empty()) || !s.anchor) return std::nullopt;
  s.lines.anchor = dateText(*s.anchor);
  if (startLine && dueLine) {
    s.due = dueLine;
    s.lines.due = dateText(*dueLine);
  }
  for (const TodoOutline& t : file.todos) {
    if (&t == &master) continue;
    if (const PropertyLine* id = t.find("RECURRENCE-ID")) {
      s.exceptions.push_back(&t);
      s.lines.recurrenceIds.push_back(dateText(*id));
      s.lines.doneExceptions.push_back(stateOf(t).done());
    }
  }
  for (const DefinedZone& zone : file.zones) s.zones.emplace(zone.tzid, zone.text(bytes));
  for (const AlarmOutline& alarm : master.alarms) {
    if (!alarm.trigger || alarm.atPlace) continue;
    const auto type = paramValue(alarm.trigger->params, "VALUE");
    if (!type || !nameIs(*type, "DATE-TIME")) continue;
    s.triggers.push_back(&*alarm.trigger);
    s.lines.alarmTriggers.push_back(dateText(*alarm.trigger));
  }
  return s;
}

// The lines of the next occurrence's VTODO that differ from the closed one's (see splitSeries),
// and the closed file's lines that go on with the series.
void writeSplit(const TodoOutline& master, const SeriesOf& s, const Occurrence& next,
                const std::string& uid, Instant now, LineEdits& nextEdits,
                LineEdits& completedEdits) {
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
  // Rules, RDATEs and EXDATEs as the series goes on from the next occurrence; a line that is
  // left as it was is not rewritten.
  const auto setValue = [&](const std::vector<const PropertyLine*>& lines,
                            const std::vector<std::optional<std::string>>& values) {
    for (size_t i = 0; i < lines.size(); ++i) {
      const PropertyLine& p = *lines[i];
      if (!values[i]) {
        nextEdits.remove(p);
      } else if (*values[i] != p.value) {
        nextEdits.replace(p, p.name + p.params + ":" + *values[i]);
      }
    }
  };
  setValue(s.rules, next.rules);
  // The closed one keeps the RDATEs before its own start, occurrences before it.
  const std::vector<std::optional<std::string>> earlier = rdatesBeforeAnchor(s.lines);
  for (size_t i = 0; i < s.rdates.size(); ++i) {
    const PropertyLine& p = *s.rdates[i];
    if (i >= earlier.size() || !earlier[i]) {
      completedEdits.remove(p);
    } else if (*earlier[i] != p.value) {
      completedEdits.replace(p, p.name + p.params + ":" + *earlier[i]);
    }
  }
  setValue(s.rdates, next.rdates);
  setValue(s.exdates, next.exdates);
  for (const LineChange& line : nextOccurrenceLines(uid, now)) {
    if (line.value) {
      nextEdits.set(master, line.name, std::string(line.name) + ":" + *line.value,
                    line.whereHeld ? IfMissing::kLeaveOut : IfMissing::kInsert);
      continue;
    }
    for (const PropertyLine& p : master.properties) {
      if (p.upper == line.name) nextEdits.remove(p);
    }
  }
  for (const PropertyLine& p : master.properties) {
    if (p.upper == "RRULE" || p.upper == "EXDATE") completedEdits.remove(p);
  }

  // An exception for a later occurrence goes on with the series; one for the closed occurrence
  // or an earlier one stays with the closed reminder.
  for (size_t i = 0; i < s.exceptions.size(); ++i) {
    const TodoOutline& e = *s.exceptions[i];
    if (next.later[i]) {
      completedEdits.remove(e.begin, e.end);
      if (const PropertyLine* exceptionUid = e.find("UID"))
        nextEdits.replace(*exceptionUid, "UID:" + uid);
    } else {
      nextEdits.remove(e.begin, e.end);
    }
  }
}

}  // namespace

bool standsLater(std::string_view bytes, const ItemOutline& file, LaterOccurrence& later) {
  later = LaterOccurrence();
  if (file.master < 0) return false;
  const TodoOutline& master = file.reminder();
  const int atAnchor = anchorException(file);
  if (atAnchor < 0) return false;
  std::optional<SeriesOf> series = seriesOf(bytes, file, master);
  if (!series) return false;
  series->lines.zones = &series->zones;
  // The exceptions of the series are the file's VTODOs with RECURRENCE-ID, in file order.
  int anchorIndex = -1;
  for (size_t i = 0; i < series->exceptions.size(); ++i) {
    if (series->exceptions[i] == &file.todos[atAnchor]) anchorIndex = static_cast<int>(i);
  }
  ical::LaterOccurrence stand;
  if (!ical::standsLater(series->lines, anchorIndex, stateOf(master).done(), stand)) return false;
  later.at = std::move(stand.at);
  later.start = stand.start;
  later.due = stand.due;
  if (stand.exception >= 0) {
    later.exception = static_cast<int>(series->exceptions[stand.exception] - file.todos.data());
  }
  return true;
}

namespace {

// The file of the occurrence `next` of the reminder `master` of `file` (see splitSeries), into
// `made`, and the closed file's edits: its rules, RDATEs and EXDATEs and its exceptions for later
// occurrences go.
Outcome occurrenceFile(std::string_view bytes, const TodoOutline& master, const SeriesOf& series,
                       const Occurrence& next, std::string_view itemName, Instant now, int variant,
                       NextOccurrence& made, LineEdits& completedEdits) {
  const PropertyLine* uidLine = master.find("UID");
  const std::string uid = occurrenceUid(uidLine ? uidLine->value : itemName,
                                        formatClock(next.start, next.startForm), variant);
  LineEdits nextEdits;
  writeSplit(master, series, next, uid, now, nextEdits, completedEdits);
  std::optional<std::string> madeBytes = withZones(nextEdits.apply(bytes));
  if (!madeBytes) {
    return Outcome::error(
        "A time zone of the reminder is not known to the local store, so it was not closed.");
  }
  made = NextOccurrence{uid, uid + ".ics", std::move(*madeBytes)};
  ReminderFields fields;
  if (readItem(made.bytes, fields) != ItemKind::kReminder) {
    return Outcome::error(
        "The reminder's next occurrence could not be written as a readable file, so it was not "
        "closed.");
  }
  return Outcome();
}

const char kUnfollowable[] =
    "The reminder repeats by a rule the local store cannot follow, so it was not closed.";

// The closed file's edits when it keeps the series' occurrences up to `end` (see
// ical::closeSeries): its rules end at their last member before the next occurrence, its RDATEs
// after it go, and so do its exceptions for that one and later ones (which go on with the
// series).
void endBefore(const SeriesOf& series, const SeriesEnd& end, LineEdits& edits) {
  for (size_t i = 0; i < series.rules.size(); ++i) {
    const PropertyLine& p = *series.rules[i];
    if (end.rules[i] != p.value) edits.replace(p, p.name + p.params + ":" + end.rules[i]);
  }
  for (size_t i = 0; i < series.rdates.size(); ++i) {
    const PropertyLine& p = *series.rdates[i];
    if (!end.rdates[i]) {
      edits.remove(p);
    } else if (*end.rdates[i] != p.value) {
      edits.replace(p, p.name + p.params + ":" + *end.rdates[i]);
    }
  }
  for (size_t i = 0; i < series.exceptions.size(); ++i) {
    if (end.after[i]) edits.remove(series.exceptions[i]->begin, series.exceptions[i]->end);
  }
}

// The close of a reminder that stands at a later occurrence (see standsLater): the closed file
// keeps the series up to the first occurrence not done after the closed one, its done ones with
// their exceptions; that next occurrence is the next file's.
Outcome splitLater(std::string_view bytes, const ItemOutline& file, const LaterOccurrence& later,
                   std::string_view itemName, Instant now, std::optional<SeriesSplit>& split,
                   int variant) {
  const TodoOutline& master = file.reminder();
  std::optional<SeriesOf> series = seriesOf(bytes, file, master);
  if (!series || !later.at) return Outcome();
  series->lines.zones = &series->zones;
  ical::LaterOccurrence stand;
  stand.at = later.at;
  ical::SeriesClose close;
  if (!ical::closeSeries(series->lines, &stand, close)) return Outcome::error(kUnfollowable);
  const std::optional<Occurrence>& next = close.next;
  std::optional<NextOccurrence> made;
  if (next) {
    LineEdits unused;
    made.emplace();
    if (Outcome status =
            occurrenceFile(bytes, master, *series, *next, itemName, now, variant, *made, unused);
        !status.ok()) {
      return status;
    }
  }
  LineEdits closedEdits;
  if (next) endBefore(*series, close.end, closedEdits);
  split = SeriesSplit{closedEdits.apply(bytes), std::move(made)};
  return Outcome();
}

}  // namespace

Outcome splitSeries(std::string_view bytes, std::string_view itemName, Instant now,
                    std::optional<SeriesSplit>& split, int variant) {
  split.reset();
  const ItemOutline file = outlineItem(bytes);
  if (file.master < 0) return Outcome();
  LaterOccurrence later;
  if (standsLater(bytes, file, later)) {
    return splitLater(bytes, file, later, itemName, now, split, variant);
  }
  const TodoOutline& master = file.reminder();
  std::optional<SeriesOf> series = seriesOf(bytes, file, master);
  if (!series) return Outcome();
  series->lines.zones = &series->zones;
  ical::SeriesClose close;
  if (!ical::closeSeries(series->lines, nullptr, close)) return Outcome::error(kUnfollowable);
  const std::optional<Occurrence>& next = close.next;
  if (!next) {
    split = SeriesSplit{std::string(bytes), std::nullopt};
    return Outcome();
  }
  NextOccurrence made;
  LineEdits completedEdits;
  if (Outcome status = occurrenceFile(bytes, master, *series, *next, itemName, now, variant, made,
                                      completedEdits);
      !status.ok()) {
    return status;
  }
  // Done occurrences skipped on the way to the next stay with the closed one, which then goes on
  // repeating up to the next.
  if (close.keepsSeries) {
    completedEdits = LineEdits();
    endBefore(*series, close.end, completedEdits);
  }
  split = SeriesSplit{completedEdits.apply(bytes), std::move(made)};
  return Outcome();
}

std::optional<std::string> withLaterException(std::string_view bytes) {
  const ItemOutline file = outlineItem(bytes);
  LaterOccurrence later;
  if (!standsLater(bytes, file, later) || !later.at || later.exception >= 0) return std::nullopt;
  const TodoOutline& master = file.reminder();
  const std::optional<SeriesOf> series = seriesOf(bytes, file, master);
  if (!series || master.properties.empty()) return std::nullopt;
  const Occurrence& at = *later.at;
  const std::string start = formatClock(at.start, at.startForm);
  LineEdits edits;
  edits.insertLine(master.properties.front().span, laterRecurrenceId(series->lines, at));
  edits.replace(*series->anchor, series->anchor->name + series->anchor->params + ":" + start);
  if (series->due && at.due) {
    edits.replace(*series->due,
                  series->due->name + series->due->params + ":" + formatClock(*at.due, at.dueForm));
  }
  for (size_t i = 0; i < series->triggers.size() && i < at.alarmTriggers.size(); ++i) {
    edits.replace(*series->triggers[i],
                  "TRIGGER;VALUE=DATE-TIME:" + formatUtc(at.alarmTriggers[i]));
  }
  for (const PropertyLine& p : master.properties) {
    if (p.upper == "RRULE" || p.upper == "RDATE" || p.upper == "EXDATE") edits.remove(p);
  }
  // Every edit is inside the reminder's VTODO, which the edited copy holds from where it began.
  const std::string edited = edits.apply(bytes);
  const size_t length = master.end - master.begin + edited.size() - bytes.size();
  std::string out(bytes.substr(0, master.end));
  out.append(edited, master.begin, length);
  out.append(bytes.substr(master.end));
  return out;
}

bool isOccurrenceFile(std::string_view bytes, const NextOccurrence& next) {
  ReminderFields fields;
  if (readItem(bytes, fields) != ItemKind::kReminder) return false;
  const ItemOutline file = outlineItem(bytes);
  const PropertyLine* uid = file.master < 0 ? nullptr : file.reminder().find("UID");
  return uid != nullptr && uid->value == next.uid;
}

}  // namespace reminders::vdir
