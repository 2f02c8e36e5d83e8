#include "commands/reminder_record.h"

#include "answer/json_string.h"
#include "commands/open.h"
#include "time/iso8601.h"

namespace reminders {
namespace {

void appendText(std::string& out, const OptText& text) {
  appendRepairedJsonString(out, text ? std::u16string_view(*text) : std::u16string_view());
}

// {"id":…,"title":…,"group":… without the closing brace.
void appendSharedMembers(std::string& out, const Reminder& reminder) {
  out.append(R"({"id":)");
  appendText(out, reminder.calendarItemIdentifier());
  out.append(R"(,"title":)");
  appendText(out, reminder.title());
  out.append(R"(,"group":)");
  const std::shared_ptr<ReminderList> list = reminder.calendar();
  appendText(out, list ? list->calendarIdentifier() : std::nullopt);
}

}  // namespace

void appendOpenRecord(std::string& out, const Reminder& reminder) {
  appendSharedMembers(out, reminder);
  // A day is digits and dashes: nothing in it needs escaping.
  const std::optional<std::string> due = dueDay(reminder.dueDateComponents());
  if (due) {
    out.append(R"(,"due":")").append(*due).append(R"("})");
  } else {
    out.append(R"(,"due":null})");
  }
}

void appendCompletedRecord(std::string& out, const Reminder& reminder, Instant completedAt) {
  appendSharedMembers(out, reminder);
  // An ISO-8601 instant is digits, signs and letters: nothing in it needs escaping.
  out.append(R"(,"completedAt":")").append(formatInternetDateTimeUtc(completedAt)).append(R"("})");
}

}  // namespace reminders
