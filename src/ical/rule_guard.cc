#include "ical/rule_guard.h"

namespace reminders::ical {

bool libicalCanFollow(const icalrecurrencetype& rule) {
  // With BYDAY, libical takes the weeks' days from the BYDAY values within the ISO weeks, which
  // stay inside the table.
  return rule.freq != ICAL_YEARLY_RECURRENCE || rule.by_week_no[0] == ICAL_RECURRENCE_ARRAY_MAX ||
         rule.by_day[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

}  // namespace reminders::ical
