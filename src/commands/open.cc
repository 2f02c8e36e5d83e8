#include "commands/open.h"

#include <cinttypes>
#include <cstdio>

#include "answer/answer.h"
#include "commands/reminder_record.h"
#include "store/fetch.h"

namespace reminders {

std::optional<std::string> dueDay(const std::optional<DateComponents>& due) {
  if (!due || !isDefined(due->year) || !isDefined(due->month) || !isDefined(due->day)) {
    return std::nullopt;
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

  const ReminderArray reminders = fetchReminders(
      store, ReminderPredicate::incomplete(std::nullopt, std::nullopt, std::move(calendars)),
      fetchDeadline);

  Json data = Json::array();
  for (const auto& reminder : reminders) {
    // The query asks for incomplete reminders only; a store that delivers others anyway is not
    // believed.
    if (!reminder || reminder->isCompleted()) continue;
    Json record = reminderRecord(*reminder);
    const std::optional<std::string> due = dueDay(reminder->dueDateComponents());
    record["due"] = due ? Json(*due) : Json(nullptr);
    data.push_back(std::move(record));
  }
  ok(std::move(data));
}

}  // namespace reminders
