/*
 * Picks the VTODO that speaks for a reminder's current occurrence: standsLater is asked first, and
 * only when it says no does the exception at the anchor date decide.
 */
#include "store/vdir/override.h"

#include "ical/override.h"
#include "store/vdir/series_split.h"

namespace reminders::vdir {

namespace {

std::optional<StoredDate> firstDate(const TodoOutline& todo, std::string_view upperName) {
  const PropertyLine* line = todo.find(upperName);
  if (!line) return std::nullopt;
  return parseDateValue(line->value, line->params, DateForms::kDateOrDateTime);
}

}  // namespace

int anchorException(const ItemOutline& item) {
  if (item.master < 0) return -1;
  const TodoOutline& reminder = item.reminder();
  // DUE counts only when DTSTART is absent: a DTSTART that is there but does not parse leaves no
  // anchor, even beside a valid DUE, and the result is -1.
  const std::optional<StoredDate> anchor =
      reminder.find("DTSTART") ? firstDate(reminder, "DTSTART") : firstDate(reminder, "DUE");
  if (!anchor) return -1;
  // The master is no exception: it is passed over by giving it no RECURRENCE-ID.
  return shownException(*anchor, item.todos.size(), [&](size_t i) -> std::optional<StoredDate> {
    if (static_cast<int>(i) == item.master) return std::nullopt;
    return firstDate(item.todos[i], "RECURRENCE-ID");
  });
}

int currentException(std::string_view bytes, const ItemOutline& item) {
  LaterOccurrence later;
  if (standsLater(bytes, item, later)) return later.exception;
  return anchorException(item);
}

}  // namespace reminders::vdir
