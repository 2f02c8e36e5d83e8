#include "ical/todo_state.h"

#include "text/ascii.h"

namespace reminders::ical {

StatusWord statusWord(std::string_view value) {
  if (nameIs(value, "COMPLETED")) return StatusWord::kCompleted;
  if (nameIs(value, "CANCELLED")) return StatusWord::kCancelled;
  return StatusWord::kOther;
}

TodoState todoState(StatusWord firstStatus, bool hasCompletedDate) {
  TodoState s;
  s.cancelled = firstStatus == StatusWord::kCancelled;
  s.completed = !s.cancelled && (firstStatus == StatusWord::kCompleted || hasCompletedDate);
  return s;
}

Instant completionWritten(Instant now) { return std::chrono::ceil<std::chrono::seconds>(now); }

}  // namespace reminders::ical
