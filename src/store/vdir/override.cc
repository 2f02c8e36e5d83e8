/*
 * Finds the exception by parsing the anchor once, then testing each other VTODO's RECURRENCE-ID
 * against it until one matches.
 */
#include "store/vdir/override.h"

namespace reminders::vdir {

namespace {

std::optional<StoredDate> firstDate(const TodoOutline& todo, std::string_view upperName) {
  const PropertyLine* line = todo.find(upperName);
  if (!line) return std::nullopt;
  return parseDateValue(line->value, line->params, DateForms::kDateOrDateTime);
}

}  // namespace

int currentException(const ItemOutline& item) {
  if (item.master < 0) return -1;
  const TodoOutline& reminder = item.reminder();
  // DUE is tried only when DTSTART is absent: a DTSTART that is there but gives no date ends the
  // search with -1.
  const std::optional<StoredDate> anchor =
      reminder.find("DTSTART") ? firstDate(reminder, "DTSTART") : firstDate(reminder, "DUE");
  if (!anchor) return -1;
  for (size_t i = 0; i < item.todos.size(); ++i) {
    if (static_cast<int>(i) == item.master) continue;
    const auto id = firstDate(item.todos[i], "RECURRENCE-ID");
    if (id && namesOccurrence(*id, *anchor)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace reminders::vdir
