#include "store/eds/series.h"

#include <vector>

#include "ical/ical_time.h"
#include "ical/occurrence.h"
#include "ical/override.h"
#include "ical/series_close.h"
#include "ical/series_frame.h"
#include "store/eds/ical_values.h"
#include "store/eds/series_reading.h"
#include "store/eds/task.h"

namespace reminders::eds {
namespace {

using ical::DateText;
using ical::Occurrence;
using ical::SeriesLines;
using ical::StoredDate;
using ical::WallClock;

// The copy of a closed task's next occurrence made a task of its own (ical::nextOccurrenceLines):
// a UID of its own, open, stamped `now`.
std::string nextTaskText(icalcomponent* copy, const std::string& uid, Instant now) {
  writeLines(copy, ical::nextOccurrenceLines(uid, now));
  return textOf(copy);
}

}  // namespace

namespace {

// Adds to `edits` the rules and RDATEs of the closed task as `end` leaves them: it keeps the done
// occurrences up to the next one not done.
void editEnd(const SeriesOf& s, const ical::SeriesEnd& end, PropertyEdits& edits) {
  std::vector<std::optional<std::string>> rules(end.rules.begin(), end.rules.end());
  std::vector<DateText> ruleTexts;
  for (std::string_view v : s.lines.rules) ruleTexts.push_back(DateText{"", v});
  editValues(edits, s.rules, rules, ruleTexts, "RRULE");
  editValues(edits, s.rdates, end.rdates, s.lines.rdates, "RDATE");
}

}  // namespace

Outcome splitSeries(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions, Instant now,
                    const std::map<std::string, std::string>& ownZones,
                    std::optional<SeriesSplit>& split) {
  split.reset();
  LaterTask later;
  const bool atLater = standsLater(todo, exceptions, ownZones, later, false) && later.at;
  SeriesOf s;
  const Reading read = readSeries(todo, exceptions, ownZones, s);
  if (read == Reading::kNoSeries) return Outcome();
  const Outcome unfollowed =
      Outcome::error("The task repeats by a rule the helper cannot follow, so it was not closed.");
  if (read == Reading::kUnreadable) return unfollowed;
  ical::SeriesClose close;
  if (!ical::closeSeries(s.lines, atLater ? &later.stand : nullptr, close)) return unfollowed;
  const std::optional<Occurrence>& next = close.next;
  split = SeriesSplit{};
  if (!next) {
    return Outcome();
  }
  const char* uid = icalcomponent_get_uid(todo);
  split->nextUid =
      ical::occurrenceUid(uid ? uid : "", ical::formatClock(next->start, next->startForm), 0);
  icalcomponent* copy = occurrenceCopy(todo, s, *next);
  split->next = nextTaskText(copy, split->nextUid, now);
  icalcomponent_free(copy);
  // The exceptions for the next occurrence and later ones go on with the series, under its UID.
  for (size_t i = 0; i < exceptions.size() && i < next->later.size(); ++i) {
    if (!next->later[i]) continue;
    icalcomponent* moved = icalcomponent_new_clone(exceptions[i]);
    icalcomponent_set_uid(moved, split->nextUid.c_str());
    split->nextExceptions.push_back(textOf(moved));
    icalcomponent_free(moved);
    split->movedIds.push_back(recurrenceIdOf(exceptions[i]));
  }
  // The closed task stops repeating, or, when done occurrences lie between it and the next one,
  // repeats up to the next one.
  PropertyEdits edits;
  if (close.keepsSeries) {
    editEnd(s, close.end, edits);
  } else {
    // It keeps the RDATEs before its own start, occurrences before it.
    editValues(edits, s.rdates, close.earlierRdates, s.lines.rdates, "RDATE");
    editAway(edits, s.rules);
    editAway(edits, s.exdates);
  }
  icalcomponent* closedTask = editedCopy(todo, edits);
  split->closed = textOf(closedTask);
  icalcomponent_free(closedTask);
  return Outcome();
}

bool standsLater(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions,
                 const std::map<std::string, std::string>& ownZones, LaterTask& later,
                 bool ownStateCounts) {
  later = LaterTask();
  const int atAnchor = currentException(todo, exceptions);
  if (atAnchor < 0) return false;
  SeriesOf s;
  if (readSeries(todo, exceptions, ownZones, s) != Reading::kRead) return false;
  if (!ical::standsLater(s.lines, atAnchor, ownStateCounts && stateOf(todo).done(), later.stand)) {
    return false;
  }
  if (!later.stand.at) return true;
  later.at.reset(occurrenceCopy(todo, s, *later.stand.at));
  later.occurrence = *later.stand.at;
  later.exception = later.stand.exception;
  return true;
}

int currentException(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions) {
  icalproperty* anchorLine = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY);
  if (anchorLine == nullptr) anchorLine = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
  PropertyTexts texts;
  const std::optional<StoredDate> anchor = storedDateOf(anchorLine, texts);
  if (!anchor) return -1;
  return ical::shownException(*anchor, exceptions.size(), [&](size_t i) {
    return storedDateOf(icalcomponent_get_first_property(exceptions[i], ICAL_RECURRENCEID_PROPERTY),
                        texts);
  });
}

namespace {

// Shows a series every occurrence of which is done as the one completed last, as the local
// store does: the exception with the latest completion (a later one in EDS's order on a tie), or
// the task itself when its own completion is later than theirs. Completed, not cancelled.
void showLatestDone(const std::vector<icalcomponent*>& exceptions, const ZoneResolver& zones,
                    TaskFields& fields) {
  std::vector<TaskFields> own;
  for (icalcomponent* e : exceptions) own.push_back(readTask(e, zones));
  const int latest = ical::latestDone(
      fields.completion, exceptions.size(), [&](size_t i) { return stateOf(exceptions[i]).done(); },
      [&](size_t i) { return own[i].completion; });
  if (latest >= 0) {
    TaskFields& e = own[latest];
    ical::showException(fields, e, ical::ExceptionLines{e.ownDates, e.ownState});
  }
  fields.completed = true;
  fields.cancelled = false;
}

}  // namespace

int showCurrent(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions,
                const ZoneResolver& zones, const std::map<std::string, std::string>& ownZones,
                TaskFields& fields) {
  const int current = currentException(todo, exceptions);
  if (current < 0) return -1;
  LaterTask later;
  if (standsLater(todo, exceptions, ownZones, later)) {
    if (!later.at) {
      showLatestDone(exceptions, zones, fields);
      return current;
    }
    TaskFields moved = readTask(later.at.get(), zones);
    fields.due = std::move(moved.due);
    fields.start = std::move(moved.start);
    fields.alarms = std::move(moved.alarms);
    if (later.exception >= 0) {
      TaskFields own = readTask(exceptions[later.exception], zones);
      ical::showException(fields, own, ical::ExceptionLines{own.ownDates, own.ownState});
    }
    return later.exception;
  }
  // A completed series whose occurrence at its anchor is done too: every occurrence is.
  const bool repeats = icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY) != nullptr ||
                       icalcomponent_get_first_property(todo, ICAL_RDATE_PROPERTY) != nullptr;
  if (repeats && fields.completed && stateOf(exceptions[current]).done()) {
    showLatestDone(exceptions, zones, fields);
    return current;
  }
  TaskFields own = readTask(exceptions[current], zones);
  ical::showException(fields, own, ical::ExceptionLines{own.ownDates, own.ownState});
  return current;
}

OwnComponent laterException(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions,
                            const std::map<std::string, std::string>& ownZones) {
  LaterTask later;
  if (!standsLater(todo, exceptions, ownZones, later) || !later.at || later.exception >= 0) {
    return nullptr;
  }
  icalcomponent* e = later.at.release();
  icalproperty* anchor = icalcomponent_get_first_property(e, ICAL_DTSTART_PROPERTY);
  if (anchor == nullptr) anchor = icalcomponent_get_first_property(e, ICAL_DUE_PROPERTY);
  icalproperty* id = icalproperty_new_recurrenceid(timeOf(anchor));
  if (const auto tzid = tzidOf(anchor)) {
    icalproperty_add_parameter(id, icalparameter_new_tzid(tzid->c_str()));
  }
  if (icaltime_is_date(timeOf(anchor))) {
    icalproperty_add_parameter(id, icalparameter_new_value(ICAL_VALUE_DATE));
  }
  icalcomponent_add_property(e, id);
  removeAll(e, ICAL_RRULE_PROPERTY);
  removeAll(e, ICAL_RDATE_PROPERTY);
  removeAll(e, ICAL_EXDATE_PROPERTY);
  return OwnComponent(e);
}

std::string recurrenceIdOf(icalcomponent* exception) {
  icalproperty* p = icalcomponent_get_first_property(exception, ICAL_RECURRENCEID_PROPERTY);
  const icaltimetype t = p != nullptr ? icalproperty_get_recurrenceid(p) : icaltime_null_time();
  // EDS's own name for a RECURRENCE-ID it cannot read.
  if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t)) return "0";
  // The text holds the fields alone, such as 20250301 for a day or 20250301T090000 for a time,
  // with a Z added for UTC; a TZID does not appear in it.
  char* text = icaltime_as_ical_string_r(t);
  std::string out = text != nullptr ? text : "0";
  icalmemory_free_buffer(text);
  return out;
}

}  // namespace reminders::eds
