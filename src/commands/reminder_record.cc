#include "commands/reminder_record.h"

#include "answer/json_safe.h"

namespace reminders {

Json reminderRecord(const Reminder& reminder) {
  const std::shared_ptr<ReminderList> list = reminder.calendar();
  return Json{{"id", jsonText(jsonSafe(reminder.calendarItemIdentifier()))},
              {"title", jsonText(jsonSafe(reminder.title()))},
              {"group", jsonText(jsonSafe(list ? list->calendarIdentifier() : std::nullopt))}};
}

}  // namespace reminders
