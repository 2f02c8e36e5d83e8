#include "commands/open.h"

#include "answer/answer.h"
#include "commands/fetch.h"
#include "commands/reminder_record.h"

namespace reminders {

void cmdOpen(Store& store, const FlagMap& flags, std::chrono::nanoseconds fetchDeadline) {
  answerQuery(store, flagValue(flags, u"lists"),
              ReminderPredicate::incomplete(std::nullopt, std::nullopt, std::nullopt),
              RecordKind::kOpen, fetchDeadline, [](ArrayAnswer& answer, const Reminder& reminder) {
                // The query asks for incomplete reminders only; a store that delivers others
                // anyway is not believed.
                if (reminder.isCompleted()) return;
                appendOpenRecord(answer.nextRecord(), reminder);
              });
}

}  // namespace reminders
