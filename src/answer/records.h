// The records of the open and completed answers, encoded straight into the answer line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"
#include "time/date_components.h"
#include "time/instant.h"

namespace reminders {

// "YYYY-MM-DD" of due components (printf's "%04ld-%02ld-%02ld" on the fields as stored, not
// checked against a calendar), or nothing when the components, their year, month or day are
// missing.
std::optional<std::string> dueDay(const std::optional<DateComponents>& due);

// Appends the open record {"id","title","group","due"}: the reminder's identifier, its title and
// the identifier of its list, each with unpaired surrogates written as U+FFFD (a missing text
// gives ""), and the day of its due date ("YYYY-MM-DD", see dueDay) or null.
void appendOpenRecord(std::string& out, const OptText& id, const OptText& title,
                      const OptText& group, const std::optional<DateComponents>& due);

// Appends the completed record {"id","title","group","completedAt"}: the first three as above,
// then `completedAt` in ISO-8601 UTC with milliseconds.
void appendCompletedRecord(std::string& out, const OptText& id, const OptText& title,
                           const OptText& group, Instant completedAt);

// The same records from the UTF-8 a store keeps: the reminder is the item `name` of the list
// `listId` (its identifier is "listId/name"; both valid UTF-8), its title is read as
// appendLenientJsonString reads bytes, and `due` as above. For a store whose texts are these
// bytes decoded leniently, the result is byte for byte that of the forms above.
void appendOpenRecord(std::string& out, std::string_view listId, std::string_view name,
                      std::optional<std::string_view> title,
                      const std::optional<DateComponents>& due);
void appendCompletedRecord(std::string& out, std::string_view listId, std::string_view name,
                           std::optional<std::string_view> title, Instant completedAt);

// About how long an encoded open or completed record is, to size the answer line up front.
inline constexpr size_t kRecordBytesHint = 128;

}  // namespace reminders
