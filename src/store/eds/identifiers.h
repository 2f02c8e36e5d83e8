// The identifiers of the desktop store's lists and tasks.
//
// A list is named by its source's UID as the registry has it (the name of its .source file,
// which holds no "/"). A task is named by its list's UID, "/", and the task's UID with "%",
// "/", control characters, space and every byte that is not part of valid UTF-8 written as %XX
// (upper-case hex). So an identifier is valid UTF-8 that JSON carries unchanged, the list's part
// ends at the first "/", and each task has exactly one identifier: decoding refuses every other
// spelling (lower-case hex, a byte written as %XX that needs no escape, a bare "%").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reminders::eds {

struct TaskId {
  std::string listUid;
  std::string taskUid;
};

std::string taskIdentifier(std::string_view listUid, std::string_view taskUid);

// The list and task an identifier names, or nothing when it is not one this store gives out.
std::optional<TaskId> parseTaskIdentifier(std::string_view identifier);

}  // namespace reminders::eds
