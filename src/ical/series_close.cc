#include "ical/series_close.h"

#include "ical/override.h"
#include "ical/series_frame.h"

namespace reminders::ical {
namespace {

// A wall-clock time of the series as a date in the form and with the parameters of `line`.
std::optional<StoredDate> dateLike(const DateText& line, const WallClock& c,
                                   StoredDate::Form form) {
  return parseDateValue(formatClock(c, form), line.params, DateForms::kDateOrDateTime);
}

}  // namespace

bool standsLater(const SeriesLines& series, int anchorException, bool reminderDone,
                 LaterOccurrence& later) {
  later = LaterOccurrence();
  if (anchorException < 0 || reminderDone ||
      static_cast<size_t>(anchorException) >= series.doneExceptions.size() ||
      !series.doneExceptions[anchorException]) {
    return false;
  }
  if (!nextOccurrence(series, later.at)) return false;
  if (!later.at) return true;
  const auto start = dateLike(series.anchor, later.at->start, later.at->startForm);
  if (!start) return false;
  later.start = *start;
  if (series.due && later.at->due) {
    later.due = dateLike(*series.due, *later.at->due, later.at->dueForm);
    if (!later.due) return false;
  }
  later.exception = shownException(later.start, series.recurrenceIds.size(), [&](size_t i) {
    const DateText& id = series.recurrenceIds[i];
    return parseDateValue(id.value, id.params, DateForms::kDateOrDateTime);
  });
  return true;
}

std::string laterRecurrenceId(const SeriesLines& series, const Occurrence& at) {
  return "RECURRENCE-ID" + std::string(series.anchor.params) + ":" +
         formatClock(at.start, at.startForm);
}

bool closeSeries(const SeriesLines& series, const LaterOccurrence* later, SeriesClose& close) {
  close = SeriesClose();
  const bool atLater = later != nullptr && later->at;
  // The closed occurrence, when it is a later one than the anchor's, counts as done.
  SeriesLines counted = series;
  const std::string closed =
      atLater ? formatClock(later->at->start, later->at->startForm) : std::string();
  if (atLater) {
    counted.recurrenceIds.push_back(DateText{series.anchor.params, closed});
    counted.doneExceptions.push_back(true);
  }
  if (!nextOccurrence(counted, close.next)) return false;
  if (!close.next) return true;
  close.next->later.resize(series.recurrenceIds.size());
  // Done occurrences skipped on the way to the next stay with the closed reminder, which then
  // goes on repeating up to the next.
  if (atLater || close.next->between) {
    close.keepsSeries = true;
    return seriesEndingAt(series, plusSeconds(close.next->start, -1), close.end);
  }
  close.earlierRdates = rdatesBeforeAnchor(series);
  close.earlierRdates.resize(series.rdates.size());
  return true;
}

}  // namespace reminders::ical
