/*
 * Derives a VTODO's state from its STATUS and COMPLETED, and lists the line changes that close it,
 * reopen it or start the next occurrence. The changes are only described here; the caller applies
 * them.
 */
#include "ical/todo_state.h"

#include "ical/ical_time.h"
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
  // A COMPLETED date outweighs any status except CANCELLED, even NEEDS-ACTION.
  s.completed = !s.cancelled && (firstStatus == StatusWord::kCompleted || hasCompletedDate);
  return s;
}

Instant completionWritten(Instant now) { return std::chrono::ceil<std::chrono::seconds>(now); }

std::vector<LineChange> stateLines(bool completed, Instant now) {
  if (completed) {
    return {{"STATUS", "COMPLETED"},
            {"COMPLETED", formatUtc(completionWritten(now))},
            {"PERCENT-COMPLETE", "100"}};
  }
  return {{"STATUS", "NEEDS-ACTION"}, {"COMPLETED", std::nullopt}, {"PERCENT-COMPLETE", "0"}};
}

// One stamp serves all three time properties, so they agree; unlike the completion time, it is not
// rounded up first.
std::vector<LineChange> nextOccurrenceLines(const std::string& uid, Instant now) {
  const std::string stamp = formatUtc(now);
  return {{"UID", uid},
          {"STATUS", "NEEDS-ACTION"},
          {"COMPLETED", std::nullopt},
          {"PERCENT-COMPLETE", "0", true},
          {"DTSTAMP", stamp},
          {"LAST-MODIFIED", stamp},
          {"CREATED", stamp, true}};
}

}  // namespace reminders::ical
