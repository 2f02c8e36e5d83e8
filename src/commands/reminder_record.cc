#include "commands/reminder_record.h"

namespace reminders {
namespace {

// The list's identifier, read after the reminder's own texts.
OptText groupOf(const Reminder& reminder) {
  const std::shared_ptr<ReminderList> list = reminder.calendar();
  return list ? list->calendarIdentifier() : std::nullopt;
}

}  // namespace

void appendOpenRecord(std::string& out, const Reminder& reminder) {
  const OptText id = reminder.calendarItemIdentifier();
  const OptText title = reminder.title();
  const OptText group = groupOf(reminder);
  appendOpenRecord(out, id, title, group, reminder.dueDateComponents());
}

void appendCompletedRecord(std::string& out, const Reminder& reminder, Instant completedAt) {
  const OptText id = reminder.calendarItemIdentifier();
  const OptText title = reminder.title();
  const OptText group = groupOf(reminder);
  appendCompletedRecord(out, id, title, group, completedAt);
}

}  // namespace reminders
