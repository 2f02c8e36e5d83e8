#include "store/eds/query.h"

#include "store/eds/ical_values.h"
#include "time/gregorian.h"

namespace reminders::eds {

std::string queryTime(Instant at) {
  const int64_t seconds = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
  const icaltimetype t = utcTime(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

std::string querySexp(const ReminderPredicate& p) {
  std::string q = "(not (is-completed?))";
  if (p.kind != ReminderPredicate::Kind::kIncomplete) {
    q = "(is-completed?)";
    // A completion at the start itself is in: "completed before" the start's whole second is
    // out, and the fraction below it is the caller's to compare.
    if (p.start) {
      q = "(and " + q + " (not (completed-before? (make-time \"" + queryTime(*p.start) + "\"))))";
    }
  }
  return "(or " + q + " (has-recurrences?))";
}

bool matches(const ReminderPredicate& p, const TaskFields& f) {
  return !f.detached && p.matches(f.completed, f.cancelled, f.completion, [&] {
    return f.due ? GregorianCalendar().dateFromComponents(*f.due) : std::nullopt;
  });
}

}  // namespace reminders::eds
