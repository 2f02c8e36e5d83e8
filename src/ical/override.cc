/*
 * Ranks two RECURRENCE-IDs by comparing one tuple key built from each, which lets shownException
 * settle on a single match.
 */
#include "ical/override.h"

#include <tuple>

#include "ical/zones.h"

namespace reminders::ical {

bool chosenBefore(const StoredDate& a, const StoredDate& b, const StoredDate& anchor) {
  const auto key = [&](const StoredDate& d) {
    const bool own = d.form == anchor.form && d.zone == anchor.zone;
    const std::string_view zone =
        d.form == StoredDate::Form::kZoned || d.form == StoredDate::Form::kOwnZone
            ? std::string_view(zoneName(d.zone))
            : std::string_view();
    // False sorts before true, so the negated flag puts the anchor's own form and zone first;
    // later elements only break ties.
    return std::make_tuple(!own, d.form, zone, d.year, d.month, d.day, d.hour, d.minute, d.second);
  };
  return key(a) < key(b);
}

}  // namespace reminders::ical
