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

  answerQuery(store, flagValue(flags, u"lists"),
              ReminderPredicate::completed(*since, std::nullopt, std::nullopt),
              RecordKind::kCompleted, fetchDeadline,
              [since = *since](ArrayAnswer& answer, const Reminder& reminder) {
                // The query already asks for this range; the store's answer is checked again.
                const std::optional<Instant> completedAt = reminder.completionDate();
                if (!completedAt || *completedAt < since) return;
                appendCompletedRecord(answer.nextRecord(), reminder, *completedAt);
              });
}

}  // namespace reminders
