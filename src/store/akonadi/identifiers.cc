/*
 * Writes and reads the decimal ids that name lists and the slash-joined pairs that name tasks; the
 * parsers take back what the writers give for ids of 1 and up and refuse other spellings.
 */
#include "store/akonadi/identifiers.h"

#include <charconv>

namespace reminders::akonadi {

std::string listIdentifier(int64_t collection) { return std::to_string(collection); }

std::string taskIdentifier(int64_t collection, int64_t item) {
  return std::to_string(collection) + "/" + std::to_string(item);
}

std::optional<int64_t> parseListIdentifier(std::string_view identifier) {
  // Database ids start at 1; "0", a sign, a leading zero or anything but digits names nothing.
  if (identifier.empty() || identifier[0] < '1' || identifier[0] > '9') return std::nullopt;
  int64_t id = 0;
  const auto [end, error] =
      std::from_chars(identifier.data(), identifier.data() + identifier.size(), id);
  // from_chars stops at the first non-digit and reports a value too big for int64_t, so "12a" and
  // a twenty-digit number both name nothing.
  if (error != std::errc() || end != identifier.data() + identifier.size()) return std::nullopt;
  return id;
}

std::optional<TaskId> parseTaskIdentifier(std::string_view identifier) {
  // "3/4/5" splits into "3" and "4/5", which the item's parse then refuses.
  const size_t slash = identifier.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto collection = parseListIdentifier(identifier.substr(0, slash));
  const auto item = parseListIdentifier(identifier.substr(slash + 1));
  if (!collection || !item) return std::nullopt;
  return TaskId{*collection, *item};
}

}  // namespace reminders::akonadi
