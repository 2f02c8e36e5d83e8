#include "store/eds/save.h"

#include <set>
#include <string>
#include <vector>

#include "ical/zones.h"
#include "store/eds/bounded_call.h"
#include "store/eds/eds_reminder.h"
#include "store/eds/ical_values.h"
#include "store/eds/series.h"
#include "store/eds/session.h"
#include "store/eds/store_errors.h"

namespace reminders::eds {
namespace {

// Gives an exception that shows its task's dates (it has no DUE or DTSTART of its own) the
// task's, before `change` sets one of them, so that the other stays what it showed.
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

// Gives the list a VTIMEZONE, under the TZID as written, for each zone the DTSTART or DUE of
// `todo` names by a TZID that EDS does not know but the system's tz database does under another
// name (a Windows name): EDS's local backend saves a date whose TZID it has no VTIMEZONE for as
// UTC with the same wall time, another instant.
Outcome defineDateZones(const Libecal& lib, ECalClient* client, icalcomponent* todo) {
  for (const icalproperty_kind kind : {ICAL_DTSTART_PROPERTY, ICAL_DUE_PROPERTY}) {
    icalproperty* p = icalcomponent_get_first_property(todo, kind);
    const std::optional<std::string> tzid = p != nullptr ? tzidOf(p) : std::nullopt;
    if (!tzid || ical::isSystemZone(*tzid)) continue;
    const std::string name = zoneNameOfTzid(*tzid);
    if (!ical::isSystemZone(name)) continue;
    ICalTimezone* known = nullptr;
    const CallResult lookup = callWithin(kCallBound, [&](GCancellable* cancellable, GError** e) {
      return lib.calClientGetTimezoneSync(client, tzid->c_str(), &known, cancellable, e);
    });
    if (lookup.done() && known != nullptr) continue;
    if (lookup.timedOut()) return Outcome::noAnswer();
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
    const CallResult added = callWithin(kCallBound, [&](GCancellable* cancellable, GError** e) {
      return !set || lib.calClientAddTimezoneSync(client, zone, cancellable, e);
    });
    g_object_unref(zone);
    g_object_unref(vtimezone);
    if (!added.done()) return failureOf(lib, added);
  }
  return Outcome();
}

// Saves a change of a task or of one of its exceptions (E_CAL_OBJ_MOD_THIS with the
// exception's RECURRENCE-ID: that exception alone, added when the task has none for it).
Outcome modify(const Libecal& lib, ECalClient* client, ICalComponent* component,
               ECalObjModType mod) {
  const CallResult saved = callWithin(kCallBound, [&](GCancellable* cancellable, GError** e) {
    return lib.calClientModifyObjectSync(client, component, mod, E_CAL_OPERATION_FLAG_NONE,
                                         cancellable, e);
  });
  return saved.done() ? Outcome() : failureOf(lib, saved);
}

Outcome modifyText(const Libecal& lib, ECalClient* client, const std::string& text,
                   ECalObjModType mod) {
  ICalComponent* component = lib.icalComponentNewFromString(text.c_str());
  if (component == nullptr) return Outcome::error("The change of the task could not be made.");
  Outcome saved = modify(lib, client, component, mod);
  g_object_unref(component);
  return saved;
}

// Saves `exception`, one of the task's, changed: that exception alone (E_CAL_OBJ_MOD_THIS).
Outcome saveException(const Libecal& lib, ECalClient* client, icalcomponent* exception) {
  char* text = icalcomponent_as_ical_string_r(exception);
  const std::string ics = text != nullptr ? text : "";
  icalmemory_free_buffer(text);
  return modifyText(lib, client, ics, E_CAL_OBJ_MOD_THIS);
}

// The recurrence IDs (recurrenceIdOf) of the exceptions EDS holds for the task `uid`.
Outcome heldExceptions(const Libecal& lib, ECalClient* client, const std::string& uid,
                       std::set<std::string>& held) {
  std::vector<OwnComponent> found;
  const CallResult call = todosForUid(lib, client, uid, found);
  if (!call.done()) return failureOf(lib, call);
  for (const OwnComponent& t : found) {
    if (isException(t.get())) held.insert(recurrenceIdOf(t.get()));
  }
  return Outcome();
}

// Takes the exceptions `ids` off the closed task `uid`, each alone (E_CAL_OBJ_MOD_ONLY_THIS:
// no EXDATE is added for it); one that is gone already is no failure.
Outcome takeOff(const Libecal& lib, ECalClient* client, const std::string& uid,
                const std::vector<std::string>& ids) {
  for (const std::string& rid : ids) {
    const CallResult call = callWithin(kCallBound, [&](GCancellable* cancellable, GError** e) {
      return lib.calClientRemoveObjectSync(client, uid.c_str(), rid.c_str(),
                                           E_CAL_OBJ_MOD_ONLY_THIS, E_CAL_OPERATION_FLAG_NONE,
                                           cancellable, e);
    });
    if (call.done() ||
        call.failedWith(lib.calClientErrorQuark(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
      continue;
    }
    if (call.timedOut()) return Outcome::noAnswer();
    return Outcome::error(
        "The task was closed, but the changes to its later occurrences, which went on with the "
        "series, could not be taken off it.");
  }
  return Outcome();
}

// Creates the task `next`; `created` is false when its UID was there already.
Outcome createTask(const Libecal& lib, ECalClient* client, const std::string& next, bool& created) {
  ICalComponent* component = lib.icalComponentNewFromString(next.c_str());
  if (component == nullptr) {
    return Outcome::error("The next occurrence of the task could not be made.");
  }
  const CallResult call = callWithin(kCallBound, [&](GCancellable* cancellable, GError** e) {
    gchar* uid = nullptr;
    const bool made = lib.calClientCreateObjectSync(client, component, E_CAL_OPERATION_FLAG_NONE,
                                                    &uid, cancellable, e);
    g_free(uid);
    return made;
  });
  g_object_unref(component);
  created = call.done();
  if (created ||
      call.failedWith(lib.calClientErrorQuark(), E_CAL_CLIENT_ERROR_OBJECT_ID_ALREADY_EXISTS)) {
    return Outcome();
  }
  return failureOf(lib, call);
}

// Creates the next occurrence of a closed repeating task, then adds the exceptions that go on
// with it. A retried close finds the task there already (EDS answers that the UID exists) and
// keeps it as it is, with the exceptions it has; it adds those it lacks (a close that stopped
// before it had added them all).
Outcome createNext(const Libecal& lib, ECalClient* client, const SeriesSplit& split) {
  bool created = false;
  if (Outcome made = createTask(lib, client, *split.next, created); !made.ok()) return made;
  std::set<std::string> held;
  if (!created && !split.nextExceptions.empty()) {
    if (Outcome read = heldExceptions(lib, client, split.nextUid, held); !read.ok()) return read;
  }
  for (size_t i = 0; i < split.nextExceptions.size(); ++i) {
    if (held.count(split.movedIds[i]) != 0) continue;
    Outcome added = modifyText(lib, client, split.nextExceptions[i], E_CAL_OBJ_MOD_THIS);
    if (!added.ok()) return added;
  }
  return Outcome();
}

// A change made in memory, ready to be written: the task changed, and the exception it shows
// changed where it has one.
struct Edited {
  icalcomponent* todo = nullptr;  // the reminder's own component
  OwnComponent shown;
  TaskChange change;
};

// Makes the change of `r` in memory. The exception for the occurrence the task stands for, when
// it has one, is what the task shows: the change is made to it. Its state goes to the task too,
// so that readers that know nothing of exceptions see the same state; the task's dates, rule and
// alarms stay.
Outcome editChange(const Libecal& lib, const EdsReminder& r, Edited& out) {
  out.todo = native(lib, r.component());
  if (Outcome taken = r.change(now(), out.change); !taken.ok()) return taken;
  TaskChange taskChange = out.change;
  if (r.current() >= 0) {
    out.shown.reset(icalcomponent_new_clone(r.exceptions()[r.current()]));
    takeTaskDates(out.shown.get(), out.todo, out.change);
    if (Outcome made = applyChange(out.shown.get(), out.change); !made.ok()) return made;
    taskChange = TaskChange();
    taskChange.completed = out.change.completed;
    taskChange.now = out.change.now;
  }
  return applyChange(out.todo, taskChange);
}

// Writes `edited`, the change of `r`. Each step leaves the store whole if the helper stops after
// it: the series goes on first, with its exceptions (a close retried then finds it there), then
// the exception the task shows and the task itself, and only then do the exceptions that went on
// with the series come off the closed task (a close that stops before leaves copies of them
// there). A change of the shown exception's dates or alarms alone is saved in that exception
// alone, in one step.
Outcome writeChange(Session& session, ECalClient* client, const EdsReminder& r,
                    const Edited& edited) {
  const Libecal& lib = *session.lib;
  for (icalcomponent* c : {edited.todo, edited.shown.get()}) {
    if (c == nullptr) continue;
    if (Outcome defined = defineDateZones(lib, client, c); !defined.ok()) return defined;
  }
  const TaskChange& change = edited.change;
  std::optional<SeriesSplit> split;
  if (change.completed && *change.completed) {
    Outcome divided =
        splitSeries(edited.todo, r.exceptions(), change.now, session.zones.texts(), split);
    if (!divided.ok()) return divided;
    if (split && split->next) {
      if (Outcome next = createNext(lib, client, *split); !next.ok()) return next;
    }
  }
  if (edited.shown) {
    if (Outcome saved = saveException(lib, client, edited.shown.get()); !saved.ok()) return saved;
  }
  if (!edited.shown || change.completed) {
    // The closed task of a series that goes on is saved as splitSeries made it.
    Outcome saved = split && split->closed
                        ? modifyText(lib, client, *split->closed, E_CAL_OBJ_MOD_ALL)
                        : modify(lib, client, r.component(), E_CAL_OBJ_MOD_ALL);
    if (!saved.ok()) return saved;
  }
  return split ? takeOff(lib, client, r.fields().uid, split->movedIds) : Outcome();
}

}  // namespace

Outcome saveReminder(Session& session, Reminder& reminder) {
  auto* r = dynamic_cast<EdsReminder*>(&reminder);
  if (r == nullptr || r->component() == nullptr) {
    return Outcome::error("The reminder is not one of the desktop's task store.");
  }
  const std::shared_ptr<EdsList>& list = r->list();
  // EDS's local backend accepts a change to a list it reports read-only and loses it, so the
  // flag is checked right before every save. The command has answered for a read-only list
  // before it saves, so this refusal needs no words of its own.
  if (!list->allowsContentModifications()) return Outcome::error("");
  Edited edited;
  if (Outcome made = editChange(*session.lib, *r, edited); !made.ok()) return made;
  return writeChange(session, list->client(), *r, edited);
}

}  // namespace reminders::eds
