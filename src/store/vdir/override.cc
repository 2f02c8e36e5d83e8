#include "store/vdir/override.h"

namespace reminders::vdir {

bool namesOccurrence(const StoredDate& id, const StoredDate& anchor) {
  using Form = StoredDate::Form;
  const bool idDate = id.form == Form::kDate;
  if (idDate != (anchor.form == Form::kDate)) return false;
  if (id == anchor) return true;
  if (idDate || id.form == Form::kOwnZone || anchor.form == Form::kOwnZone) return false;
  const auto a = toInstant(id);
  const auto b = toInstant(anchor);
  return a && b && *a == *b;
}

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
