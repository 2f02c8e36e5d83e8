#include "commands/open.h"

#include "answer/answer.h"
#include "commands/fetch.h"
#include "commands/reminder_record.h"

namespace reminders {

void cmdOpen(Store& store, const FlagMap& flags, std::chrono::nanoseconds fetchDeadline) {
  bool emptySelection = false;
  std::optional<ListArray> calendars =
      calendarsFromFlag(store, flagValue(flags, u"lists"), emptySelection);
  if (emptySelection) answerEmptySelection();

  const ReminderPredicate predicate =
      ReminderPredicate::incomplete(std::nullopt, std::nullopt, std::move(calendars));
  answerRecordsFromStore(store, predicate, RecordKind::kOpen, fetchDeadline);
  ReminderArray reminders = fetchReminders(store, predicate, fetchDeadline);

  ArrayAnswer answer(reminders.size(), kRecordBytesHint);
  for (auto& delivered : reminders) {
    // Taken out of the array so each reminder is let go once its record is written.
    const std::shared_ptr<Reminder> reminder = std::move(delivered);
    // The query asks for incomplete reminders only; a store that delivers others anyway is not
    // believed.
    if (!reminder || reminder->isCompleted()) continue;
    appendOpenRecord(answer.nextRecord(), *reminder);
  }
  answer.finish();
}

}  // namespace reminders
