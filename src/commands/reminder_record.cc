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

void appendSharedMembers(std::string& out, std::string_view listId, std::string_view name,
                         std::optional<std::string_view> title) {
  out.append(R"({"id":")");
  appendLenientJsonContent(out, listId);
  out.push_back('/');
  appendLenientJsonContent(out, name);
  out.append(R"(","title":)");
  appendLenientJsonString(out, title.value_or(std::string_view()));
  out.append(R"(,"group":)");
  appendLenientJsonString(out, listId);
}

// A day is digits and dashes, an ISO-8601 instant digits, signs and letters: nothing in them
// needs escaping.
void appendDue(std::string& out, const std::optional<DateComponents>& components) {
  const std::optional<std::string> due = dueDay(components);
  if (due) {
    out.append(R"(,"due":")").append(*due).append(R"("})");
  } else {
    out.append(R"(,"due":null})");
  }
}

void appendCompletedAt(std::string& out, Instant completedAt) {
  out.append(R"(,"completedAt":")").append(formatInternetDateTimeUtc(completedAt)).append(R"("})");
}

}  // namespace

void appendOpenRecord(std::string& out, const Reminder& reminder) {
  appendSharedMembers(out, reminder);
  appendDue(out, reminder.dueDateComponents());
}

void appendCompletedRecord(std::string& out, const Reminder& reminder, Instant completedAt) {
  appendSharedMembers(out, reminder);
  appendCompletedAt(out, completedAt);
}

void appendOpenRecord(std::string& out, std::string_view listId, std::string_view name,
                      std::optional<std::string_view> title,
                      const std::optional<DateComponents>& due) {
  appendSharedMembers(out, listId, name, title);
  appendDue(out, due);
}

void appendCompletedRecord(std::string& out, std::string_view listId, std::string_view name,
                           std::optional<std::string_view> title, Instant completedAt) {
  appendSharedMembers(out, listId, name, title);
  appendCompletedAt(out, completedAt);
}

}  // namespace reminders
