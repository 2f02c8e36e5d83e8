#include "store/eds/session.h"

namespace reminders::eds {

icalcomponent* native(const Libecal& lib, ICalComponent* c) {
  return static_cast<icalcomponent*>(lib.icalObjectGetNative(reinterpret_cast<ICalObject*>(c)));
}

bool todosForUid(const Libecal& lib, ECalClient* client, const std::string& uid,
                 const BoundedCall& call, std::vector<OwnComponent>& out, GError** e) {
  GSList* found = nullptr;
  if (!lib.calClientGetObjectsForUidSync(client, uid.c_str(), &found, call.cancellable(), e)) {
    return false;
  }
  for (GSList* f = found; f != nullptr; f = f->next) {
    ICalComponent* c = lib.calComponentGetIcalcomponent(static_cast<ECalComponent*>(f->data));
    icalcomponent* todo = c != nullptr ? native(lib, c) : nullptr;
    if (todo != nullptr && icalcomponent_isa(todo) == ICAL_VTODO_COMPONENT) {
      out.emplace_back(icalcomponent_new_clone(todo));
    }
  }
  g_slist_free_full(found, g_object_unref);
  return true;
}

bool isException(icalcomponent* todo) {
  return icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

}  // namespace reminders::eds
