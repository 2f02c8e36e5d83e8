// Placeholder backend until the local iCalendar store lands: it has no root and no items.
#include "store/store.h"

namespace reminders {
namespace {

// Holds no state, so any two instances behave alike; the lookups answer at once with nullopt or
// null.
class EmptyStore final : public Store {
 public:
  // The completion is dropped uncalled, here and in the two other methods that take one: no answer
  // ever arrives through it.
  void requestFullAccessToReminders(RequestCompletion) override {}
  void requestAccessToEntityType(int64_t, RequestCompletion) override {}
  std::optional<ListArray> calendarsForEntityType(int64_t) override { return std::nullopt; }
  std::shared_ptr<ReminderList> calendarWithIdentifier(const Text&) override { return nullptr; }
  std::shared_ptr<CalendarItem> calendarItemWithIdentifier(const Text&) override { return nullptr; }
  void fetchRemindersMatchingPredicate(const ReminderPredicate&, FetchCompletion) override {}
  // Returns false with the error argument left as the caller passed it, so false here brings no
  // StoreError.
  bool saveReminder(Reminder&, bool, std::optional<StoreError>&) override { return false; }
};

class EmptyPlatform final : public Platform {
 public:
  int64_t authorizationStatusForEntityType(int64_t) override { return kStatusNotDetermined; }
  bool isMacOS14OrLater() override { return false; }
  // Each call makes a separate store, which the caller owns.
  std::unique_ptr<Store> makeStore() override { return std::make_unique<EmptyStore>(); }
};

}  // namespace

std::unique_ptr<Platform> makeDefaultPlatform() { return std::make_unique<EmptyPlatform>(); }

}  // namespace reminders
