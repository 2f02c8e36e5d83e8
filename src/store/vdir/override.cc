#include "store/vdir/override.h"

#include <cstdint>

#include "time/civil.h"

namespace reminders::vdir {

namespace {
// A zone's offset from UTC is less than 168 hours either way (the most a POSIX TZ rule can
// write), so two of its offsets differ by less than 14 days.
constexpr int64_t kDaysApartNeverSameInstant = 16;
}  // namespace

bool namesOccurrence(const StoredDate& id, const StoredDate& anchor) {
  using Form = StoredDate::Form;
  const bool idDate = id.form == Form::kDate;
  if (idDate != (anchor.form == Form::kDate)) return false;
  if (id == anchor) return true;
  if (idDate || id.form == Form::kOwnZone || anchor.form == Form::kOwnZone) return false;
  // Two times on the wall clocks of one zone name the same instant only when they are closer
  // than the span of its offsets: times days apart need no zone rules (an exception often moves
  // its occurrence by days or weeks).
  if (id.form == anchor.form && id.zone == anchor.zone) {
    const int64_t days = daysFromCivil(id.year, id.month, id.day) -
                         daysFromCivil(anchor.year, anchor.month, anchor.day);
    if (days > kDaysApartNeverSameInstant || days < -kDaysApartNeverSameInstant) return false;
  }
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
