#include "commands/reminder_change.h"

#include "answer/answer.h"
#include "commands/store_failure.h"

namespace reminders {

std::shared_ptr<Reminder> writableReminder(Store& store, const FlagMap& flags) {
  const Text id = requiredFlag(flags, u"id");
  std::optional<StoreError> error;
  auto reminder = std::dynamic_pointer_cast<Reminder>(store.calendarItemWithIdentifier(id, error));
  if (error) failFromStore(error, kStoreUnreadable);
  if (!reminder) fail("not-found", u"That reminder is no longer in Reminders.");
  const std::shared_ptr<ReminderList> list = reminder->calendar();
  if (!list || !list->allowsContentModifications()) {
    fail("read-only", u"That Reminders list cannot be changed.");
  }
  return reminder;
}

void save(Store& store, Reminder& reminder) {
  std::optional<StoreError> error;
  if (store.saveReminder(reminder, /*commit=*/true, error)) ok(changedData());
  failFromStore(error, u"Reminders did not save the change.");
}

}  // namespace reminders
