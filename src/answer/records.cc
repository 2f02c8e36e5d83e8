#include "answer/records.h"

#include <cinttypes>
#include <cstdio>

#include "answer/json_string.h"
#include "time/iso8601.h"

namespace reminders {
namespace {

void appendTextMember(std::string& out, const OptText& text) {
  appendRepairedJsonString(out, text ? std::u16string_view(*text) : std::u16string_view());
}

// {"id":…,"title":…,"group":… without the closing brace.
void appendSharedMembers(std::string& out, const OptText& id, const OptText& title,
                         const OptText& group) {
  out.append(R"({"id":)");
  appendTextMember(out, id);
  out.append(R"(,"title":)");
  appendTextMember(out, title);
  out.append(R"(,"group":)");
  appendTextMember(out, group);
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

void appendOpenRecord(std::string& out, const OptText& id, const OptText& title,
                      const OptText& group, const std::optional<DateComponents>& due) {
  appendSharedMembers(out, id, title, group);
  appendDue(out, due);
}

void appendCompletedRecord(std::string& out, const OptText& id, const OptText& title,
                           const OptText& group, Instant completedAt) {
  appendSharedMembers(out, id, title, group);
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
