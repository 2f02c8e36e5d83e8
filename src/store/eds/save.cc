#include "store/eds/save.h"

#include "ical/zones.h"
#include "store/eds/bounded_call.h"
#include "store/eds/ical_values.h"
#include "store/eds/store_errors.h"

namespace reminders::eds {

void takeTaskDates(icalcomponent* exception, icalcomponent* todo, const TaskChange& change) {
  if (!change.setDue && !change.setStart) return;
  if (icalcomponent_get_first_property(exception, ICAL_DUE_PROPERTY) != nullptr ||
      icalcomponent_get_first_property(exception, ICAL_DTSTART_PROPERTY) != nullptr) {
    return;
  }
  for (const icalproperty_kind kind : {ICAL_DUE_PROPERTY, ICAL_DTSTART_PROPERTY}) {
    if (kind == ICAL_DUE_PROPERTY ? change.setDue : change.setStart) continue;
    for (icalproperty* p : propertiesOf(todo, kind)) {
      icalcomponent_add_property(exception, icalproperty_new_clone(p));
    }
  }
}

bool defineDateZones(const Libecal& lib, ECalClient* client, icalcomponent* todo,
                     std::optional<StoreError>& error) {
  for (const icalproperty_kind kind : {ICAL_DTSTART_PROPERTY, ICAL_DUE_PROPERTY}) {
    icalproperty* p = icalcomponent_get_first_property(todo, kind);
    const std::optional<std::string> tzid = p != nullptr ? tzidOf(p) : std::nullopt;
    if (!tzid || ical::isSystemZone(*tzid)) continue;
    const std::string name = zoneNameOfTzid(*tzid);
    if (!ical::isSystemZone(name)) continue;
    {
      const BoundedCall call(kCallBound);
      ICalTimezone* known = nullptr;
      GError* e = nullptr;
      const bool found =
          lib.calClientGetTimezoneSync(client, tzid->c_str(), &known, call.cancellable(), &e);
      if (e != nullptr) g_error_free(e);
      if (found && known != nullptr) continue;
      if (call.timedOut()) {
        error = described("Reminders did not answer in time.", true);
        return false;
      }
    }
    auto text = ical::vtimezoneForFile(name, timeOf(p).year, true);
    if (!text) continue;
    const size_t id = text->find("\r\nTZID:");
    if (id == std::string::npos) continue;
    const size_t end = text->find("\r\n", id + 2);
    text->replace(id + 2, end - id - 2, "TZID:" + *tzid);
    ICalComponent* vtimezone = lib.icalComponentNewFromString(text->c_str());
    if (vtimezone == nullptr) continue;
    ICalTimezone* zone = lib.icalTimezoneNew();
    const bool set = lib.icalTimezoneSetComponent(zone, vtimezone) != 0;
    const BoundedCall call(kCallBound);
    GError* e = nullptr;
    const bool added = set && lib.calClientAddTimezoneSync(client, zone, call.cancellable(), &e);
    g_object_unref(zone);
    g_object_unref(vtimezone);
    if (set && !added) {
      error = storeError(lib, e, call);
      if (e != nullptr) g_error_free(e);
      return false;
    }
  }
  return true;
}

}  // namespace reminders::eds
