#include "commands/open.h"

#include <cinttypes>
#include <cstdio>

#include "answer/answer.h"
#include "commands/reminder_record.h"
#include "store/fetch.h"
#include "time/iso8601.h"

namespace reminders {

std::optional<std::string> dueDay(const std::optional<DateComponents>& due) {
  if (!due || !isDefined(due->year) || !isDefined(due->month) || !isDefined(due->day)) {
    return std::nullopt;
  }
  if (due->year >= 0 && due->month >= 0 && due->day >= 0) {
    // The common case, written without a trip through printf.
    std::string day;
    day.reserve(10);
    appendZeroPadded(day, due->year, 4);
    day += '-';
    appendZeroPadded(day, due->month, 2);
    day += '-';
    appendZeroPadded(day, due->day, 2);
    return day;
  }
  // Room for three 64-bit integers in full, with signs, and the two dashes.
  char buffer[72];
  std::snprintf(buffer, sizeof buffer, "%04" PRId64 "-%02" PRId64 "-%02" PRId64, due->year,
                due->month, due->day);
  return std::string(buffer);
}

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
