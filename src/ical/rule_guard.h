// The recurrence rules libical's iterator must not be given.
#pragma once

#include <libical/ical.h>

namespace reminders::ical {

// Whether libical's iterator can follow `rule`: false for a YEARLY rule with BYWEEKNO and no
// BYDAY. libical (3.0) places the days of such weeks from twice the start's day of the year, so
// a week the year does not have (53 or -53 in a year of 52 weeks) or a start late in the year
// puts them outside its table of the year's days: below it icalrecur_iterator_new crashes,
// above it it overwrites the iterator's own fields; where they land inside, they are days of
// other weeks. Every caller of icalrecur_iterator_new asks this first.
bool libicalCanFollow(const icalrecurrencetype& rule);

}  // namespace reminders::ical
