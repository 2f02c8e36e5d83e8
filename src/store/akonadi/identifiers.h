// The identifiers of KDE's store's lists and tasks: a list is named by its collection's id, a
// task by its collection's id, "/", and its item's id, each in decimal without leading zeros (so
// each has exactly one identifier). Akonadi keeps both ids across restarts and resyncs; a
// resource removed and added again gives its collections and items new ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reminders::akonadi {

struct TaskId {
  int64_t collection = -1;
  int64_t item = -1;
};

std::string listIdentifier(int64_t collection);
std::string taskIdentifier(int64_t collection, int64_t item);

// The id a list identifier names, or nothing when it is not one this store gives out.
std::optional<int64_t> parseListIdentifier(std::string_view identifier);
// The ids a task identifier names, or nothing when it is not one this store gives out.
std::optional<TaskId> parseTaskIdentifier(std::string_view identifier);

}  // namespace reminders::akonadi
