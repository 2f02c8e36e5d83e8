#include "store/eds/eds_reminder.h"

#include "store/eds/ical_values.h"

namespace reminders::eds {
namespace {

// The item of the VTODOs a list holds under one UID: the task (the one without RECURRENCE-ID)
// with its exceptions; no reminder without such a task.
std::shared_ptr<CalendarItem> itemOf(Session& session, const std::shared_ptr<EdsList>& list,
                                     std::vector<OwnComponent> found) {
  const Libecal& lib = *session.lib;
  icalcomponent* todo = nullptr;
  std::vector<OwnComponent> exceptions;
  for (OwnComponent& t : found) {
    if (todo == nullptr && !isException(t.get())) {
      todo = t.get();
    } else if (isException(t.get())) {
      exceptions.push_back(std::move(t));
    }
  }
  if (todo == nullptr) return nullptr;
  // The task alone, as a component libecal can take back.
  char* ics = icalcomponent_as_ical_string_r(todo);
  ICalComponent* own = lib.icalComponentNewFromString(ics);
  icalmemory_free_buffer(ics);
  if (own == nullptr) return std::make_shared<EdsItem>();
  const ZoneResolver zones = list->zones();
  TaskFields fields = readTask(native(lib, own), zones);
  std::vector<icalcomponent*> held;
  for (const OwnComponent& e : exceptions) held.push_back(e.get());
  // A series is followed with the zones its exceptions name too (see Zones::texts).
  for (icalcomponent* e : held) {
    icalproperty* id = icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY);
    if (const auto tzid = tzidOf(id)) zones(*tzid);
  }
  int current = showCurrent(native(lib, own), held, zones, session.zones.texts(), fields);
  // A later occurrence the task stands at is changed in an exception of its own.
  if (current < 0) {
    if (OwnComponent made = laterException(native(lib, own), held, session.zones.texts())) {
      exceptions.push_back(std::move(made));
      current = static_cast<int>(exceptions.size()) - 1;
    }
  }
  return std::make_shared<EdsReminder>(list, std::move(fields), own, std::move(exceptions),
                                       current);
}

}  // namespace

Outcome readItem(Session& session, const std::shared_ptr<EdsList>& list, const std::string& taskUid,
                 std::shared_ptr<CalendarItem>& item) {
  item = nullptr;
  if (const Outcome& opened = list->opened(); !opened.ok()) return opened;
  const Libecal& lib = *session.lib;
  std::vector<OwnComponent> found;
  const CallResult call = todosForUid(lib, list->client(), taskUid, found);
  if (!call.done()) {
    if (call.failedWith(lib.calClientErrorQuark(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
      return Outcome();
    }
    return failureOf(lib, call);
  }
  item = itemOf(session, list, std::move(found));
  return Outcome();
}

}  // namespace reminders::eds
