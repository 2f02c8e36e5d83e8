/*
 * Converts between libical's date values and plain seconds, and reads, collects and replaces the
 * properties of a component. The seconds of localSeconds and wallFromSeconds count wall time with
 * no zone applied, so they are not instants; utcTime is the one that starts from an instant. Edits
 * list the matching properties first and then detach them, and writeLines adds its new property
 * after that.
 */
#include "store/eds/ical_values.h"

#include <strings.h>

#include "ical/zones.h"
#include "time/civil.h"

namespace reminders::eds {
// 1970-01-02 01:00:00 gives 1 * 86400 + 3600 = 90000; the same day marked as a date gives 86400,
// whatever its hour fields hold.
int64_t localSeconds(const icaltimetype& t) {
  return daysFromCivil(t.year, t.month, t.day) * 86400 +
         (t.is_date ? 0 : t.hour * 3600 + t.minute * 60 + t.second);
}

icaltimetype wallFromSeconds(int64_t seconds, bool isDate) {
  // The division rounds down, so the rest stays within 0 to 86399 before 1970 too: -1 gives day -1
  // and rest 86399, which is 1969-12-31 23:59:59.
  const auto [days, rest] = floorDivide(seconds, 86400);
  const CivilDay d = civilFromDays(days);
  icaltimetype t = icaltime_null_time();
  t.year = static_cast<int>(d.year);
  t.month = static_cast<int>(d.month);
  t.day = static_cast<int>(d.day);
  if (isDate) {
    t.is_date = 1;
    return t;
  }
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

icaltimetype utcTime(int64_t unixSeconds) {
  return icaltime_from_timet_with_zone(static_cast<time_t>(unixSeconds), 0,
                                       icaltimezone_get_utc_timezone());
}

icaltimetype timeOf(icalproperty* p) {
  const icalvalue* v = icalproperty_get_value(p);
  if (v == nullptr) return icaltime_null_time();
  return icalvalue_get_datetime(v);
}

std::optional<std::string> tzidOf(icalproperty* p) {
  icalparameter* param = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
  const char* tzid = param != nullptr ? icalparameter_get_tzid(param) : nullptr;
  if (tzid == nullptr) return std::nullopt;
  return std::string(tzid);
}

std::string zoneNameOfTzid(std::string_view tzid) {
  if (auto iana = ical::ianaZoneName(tzid)) return *iana;
  return std::string(tzid);
}

std::vector<icalproperty*> propertiesOf(icalcomponent* c, icalproperty_kind kind) {
  std::vector<icalproperty*> out;
  for (icalproperty* p = icalcomponent_get_first_property(c, kind); p != nullptr;
       p = icalcomponent_get_next_property(c, kind)) {
    out.push_back(p);
  }
  return out;
}

void removeAll(icalcomponent* c, icalproperty_kind kind) {
  // Walks a finished list because libical keeps its iteration position in the component, and
  // removing a property while stepping would disturb it.
  for (icalproperty* p : propertiesOf(c, kind)) {
    icalcomponent_remove_property(c, p);
    // Removing only detaches the property, so it must be freed here; pointers to it taken earlier
    // dangle afterwards.
    icalproperty_free(p);
  }
}

bool isLocationAlarm(icalcomponent* alarm) {
  for (icalproperty* p : propertiesOf(alarm, ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(p);
    if (name != nullptr && strcasecmp(name, "X-APPLE-PROXIMITY") == 0) return true;
  }
  return false;
}

void writeLines(icalcomponent* c, const std::vector<ical::LineChange>& lines) {
  for (const ical::LineChange& line : lines) {
    const icalproperty_kind kind = icalproperty_string_to_kind(line.name);
    // Must be tested before removeAll, which would leave nothing to find.
    if (line.whereHeld && icalcomponent_get_first_property(c, kind) == nullptr) continue;
    removeAll(c, kind);
    if (!line.value) continue;
    const std::string text = std::string(line.name) + ":" + *line.value;
    if (icalproperty* p = icalproperty_new_from_string(text.c_str())) {
      icalcomponent_add_property(c, p);
    }
  }
}

}  // namespace reminders::eds
