#include "commands/forward.h"

#include "answer/answer.h"
#include "commands/reminder_change.h"
#include "time/gregorian.h"

namespace reminders {
namespace {

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The decimal value of the ASCII digits text[from, from + count).
int64_t digitsValue(const Text& text, size_t from, size_t count) {
  int64_t value = 0;
  for (size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - u'0');
  return value;
}

DateComponents dayOnly(const DateComponents& c) {
  DateComponents day;
  day.year = c.year;
  day.month = c.month;
  day.day = c.day;
  return day;
}

// The new due: the given day in the Gregorian calendar, with the old due's hour, minute (0 when
// it had none) and time zone when the old due has an hour. Nothing else is carried, the second
// in particular.
DateComponents newDueFrom(const DateComponents& day, const std::optional<DateComponents>& oldDue) {
  DateComponents due = dayOnly(day);
  due.calendar = kGregorianCalendar;
  if (!oldDue || !isDefined(oldDue->hour)) return due;
  due.hour = oldDue->hour;
  due.minute = isDefined(oldDue->minute) ? oldDue->minute : 0;
  due.timeZone = oldDue->timeZone;
  return due;
}

// The number of days the due day moves: from the old due's day to the new one, each taken as
// its first instant in local time. 0 when the old due has no full day or an instant is missing.
int64_t dayShift(const std::optional<DateComponents>& oldDue, const DateComponents& newDue) {
  if (!oldDue || !isDefined(oldDue->year) || !isDefined(oldDue->month) || !isDefined(oldDue->day)) {
    return 0;
  }
  const GregorianCalendar calendar;
  const auto from = calendar.dateFromComponents(dayOnly(*oldDue));
  const auto to = calendar.dateFromComponents(dayOnly(newDue));
  if (!from || !to) return 0;
  // Counting the days between the two local dates, rather than whole days of elapsed time
  // between the instants, keeps a day whose midnight the zone skips (so that it starts at 01:00)
  // from losing one.
  return calendar.calendarDaysBetween(*from, *to).value_or(0);
}

void moveFixedAlarms(Reminder& reminder, int64_t shift) {
  const auto alarms = reminder.alarms();
  if (!alarms || alarms->empty()) return;
  const GregorianCalendar calendar;
  std::vector<std::shared_ptr<Alarm>> moved;
  moved.reserve(alarms->size());
  bool anyMoved = false;
  for (const auto& alarm : *alarms) {
    std::shared_ptr<Alarm> copy = alarm->copy();
    if (const auto date = alarm->absoluteDate()) {
      if (const auto later = calendar.addingDays(shift, *date)) {
        copy->setAbsoluteDate(*later);
        anyMoved = true;
      }
    }
    moved.push_back(std::move(copy));
  }
  // A list with nothing moved is left as the store gave it, not replaced by equal copies.
  if (anyMoved) reminder.setAlarms(std::move(moved));
}

}  // namespace

std::optional<DateComponents> dayFromFlag(const Text& due) {
  if (due.size() != 10 || due[4] != u'-' || due[7] != u'-') return std::nullopt;
  for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!isAsciiDigit(due[i])) return std::nullopt;
  }
  DateComponents day;
  day.year = digitsValue(due, 0, 4);
  day.month = digitsValue(due, 5, 2);
  day.day = digitsValue(due, 8, 2);
  if (!GregorianCalendar().isValidDate(day)) return std::nullopt;
  return day;
}

void cmdForward(Store& store, const FlagMap& flags) {
  const Text dueText = requiredFlag(flags, u"due");
  const std::optional<DateComponents> day = dayFromFlag(dueText);
  if (!day) fail("bad-args", u"--due must be a real YYYY-MM-DD day, got \"" + dueText + u"\".");
  const std::shared_ptr<Reminder> reminder = writableReminder(store, flags);

  const std::optional<DateComponents> oldDue = reminder->dueDateComponents();
  const DateComponents newDue = newDueFrom(*day, oldDue);

  if (const auto start = reminder->startDateComponents()) {
    const GregorianCalendar calendar;
    const auto startAt = calendar.dateFromComponents(*start);
    const auto dueAt = calendar.dateFromComponents(newDue);
    if (startAt && dueAt && *startAt > *dueAt) reminder->setStartDateComponents(newDue);
  }

  if (const int64_t shift = dayShift(oldDue, newDue); shift != 0) {
    moveFixedAlarms(*reminder, shift);
  }

  reminder->setDueDateComponents(newDue);
  save(store, *reminder);
}

}  // namespace reminders
