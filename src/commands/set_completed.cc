#include "commands/set_completed.h"

#include "answer/answer.h"
#include "commands/reminder_change.h"

namespace reminders {

void cmdSetCompleted(Store& store, const FlagMap& flags, ReminderState state) {
  const bool completed = state == ReminderState::kCompleted;
  const std::shared_ptr<Reminder> reminder = writableReminder(store, flags);
  if (reminder->isCompleted() == completed) ok(changedData());
  reminder->setCompleted(completed);
  save(store, *reminder);
}

}  // namespace reminders
