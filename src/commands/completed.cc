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

  const auto predicate = ReminderPredicate::completed(*since, std::nullopt, std::nullopt);
  answerQuery(store, flagValue(flags, u"lists"), predicate, RecordKind::kCompleted, fetchDeadline,
              [&predicate](ArrayAnswer& answer, const Reminder& reminder) {
                // The store was asked for this range; its answer is checked again, by the
                // completion instant alone: a reminder delivered with one is judged by it.
                const std::optional<Instant> completedAt = reminder.completionDate();
                if (!completedAt || !predicate.matches(true, false, completedAt,
                                                       [] { return std::optional<Instant>(); })) {
                  return;
                }
                appendCompletedRecord(answer.nextRecord(), reminder, *completedAt);
              });
}

}  // namespace reminders
