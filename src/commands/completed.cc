#include "commands/completed.h"

#include "answer/answer.h"
#include "commands/fetch.h"
#include "commands/reminder_record.h"
#include "time/iso8601.h"

namespace reminders {

void cmdCompleted(Store& store, const FlagMap& flags, std::chrono::nanoseconds fetchDeadline) {
  const Text sinceText = requiredFlag(flags, u"since");
  std::optional<Instant> since = parseInternetDateTime(sinceText, InternetDateTime::kWithFraction);
  if (!since) since = parseInternetDateTime(sinceText, InternetDateTime::kWholeSeconds);
  if (!since) {
    fail("bad-args", u"--since must be an ISO-8601 instant, got \"" + sinceText + u"\".");
  }

  bool emptySelection = false;
  std::optional<ListArray> calendars =
      calendarsFromFlag(store, flagValue(flags, u"lists"), emptySelection);
  if (emptySelection) answerEmptySelection();

  const ReminderPredicate predicate =
      ReminderPredicate::completed(*since, std::nullopt, std::move(calendars));
  answerRecordsFromStore(store, predicate, RecordKind::kCompleted, fetchDeadline);
  ReminderArray reminders = fetchReminders(store, predicate, fetchDeadline);

  ArrayAnswer answer(reminders.size(), kRecordBytesHint);
  for (auto& delivered : reminders) {
    // Taken out of the array so each reminder is let go once its record is written.
    const std::shared_ptr<Reminder> reminder = std::move(delivered);
    if (!reminder) continue;
    // The query already asks for this range; the store's answer is checked again.
    const std::optional<Instant> completedAt = reminder->completionDate();
    if (!completedAt || *completedAt < *since) continue;
    appendCompletedRecord(answer.nextRecord(), *reminder, *completedAt);
  }
  answer.finish();
}

}  // namespace reminders
