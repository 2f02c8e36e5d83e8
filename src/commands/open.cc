#include "commands/open.h"

#include "answer/answer.h"
#include "commands/fetch.h"
#include "commands/reminder_record.h"

namespace reminders {

void cmdOpen(Store& store, const FlagMap& flags, std::chrono::nanoseconds fetchDeadline) {
  const auto predicate = ReminderPredicate::incomplete(std::nullopt, std::nullopt, std::nullopt);
  answerQuery(store, flagValue(flags, u"lists"), predicate, RecordKind::kOpen, fetchDeadline,
              [&predicate](ArrayAnswer& answer, const Reminder& reminder) {
                // The store was asked for incomplete reminders only; one that delivers others
                // anyway is not believed.
                if (!predicate.matches(reminder.isCompleted(), false, std::nullopt,
                                       [] { return std::optional<Instant>(); })) {
                  return;
                }
                appendOpenRecord(answer.nextRecord(), reminder);
              });
}

}  // namespace reminders
