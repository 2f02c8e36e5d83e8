#include "commands/reminder_change.h"

#include "answer/answer.h"

namespace reminders {

std::shared_ptr<Reminder> writableReminder(Store& store, const FlagMap& flags) {
  const Text id = requiredFlag(flags, u"id");
  auto reminder = std::dynamic_pointer_cast<Reminder>(store.calendarItemWithIdentifier(id));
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
  // The store's own words go out unrepaired: a description the writer cannot encode gives the
  // fallback line rather than a silently altered message.
  if (error && error->localizedDescription) fail("failed", error->localizedDescription);
  fail("failed", u"Reminders did not save the change.");
}

}  // namespace reminders
