/*
 * Finds the desktop's enabled task lists, opens a client for a list on first use, and fetches
 * tasks and time zones through it. ready() has to succeed before listOf() or an EdsList is used,
 * since it fills the session's library and registry; allLists() and listNamed() call it
 * themselves. Waits on EDS are bounded, by callWithin() or, for the registry, by a thread and a
 * slot. ready() has released readyMutex before listOf() takes the session's mutex, so the two are
 * not held together here.
 */
#include "store/eds/session.h"

#include "ical/zones.h"
#include "store/completion_slot.h"
#include "store/eds/ical_values.h"
#include "store/thread_start.h"
#include "time/system_zone.h"

namespace reminders::eds {

// The result still belongs to the wrapper `c` and lasts no longer than it does, so a caller that
// keeps it must clone it.
icalcomponent* native(const Libecal& lib, ICalComponent* c) {
  return static_cast<icalcomponent*>(lib.icalObjectGetNative(reinterpret_cast<ICalObject*>(c)));
}

CallResult todosForUid(const Libecal& lib, ECalClient* client, const std::string& uid,
                       std::vector<OwnComponent>& out) {
  GSList* found = nullptr;
  CallResult call = callWithin(kCallBound, [&](GCancellable* cancellable, GError** e) {
    return lib.calClientGetObjectsForUidSync(client, uid.c_str(), &found, cancellable, e);
  });
  // On failure `out` is left as it was.
  if (!call.done()) return call;
  for (GSList* f = found; f != nullptr; f = f->next) {
    ICalComponent* c = lib.calComponentGetIcalcomponent(static_cast<ECalComponent*>(f->data));
    icalcomponent* todo = c != nullptr ? native(lib, c) : nullptr;
    if (todo != nullptr && icalcomponent_isa(todo) == ICAL_VTODO_COMPONENT) {
      // Cloned because the original goes with its ECalComponent when the list is freed below.
      out.emplace_back(icalcomponent_new_clone(todo));
    }
  }
  g_slist_free_full(found, g_object_unref);
  return call;
}

bool isException(icalcomponent* todo) {
  return icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY) != nullptr;
}

std::optional<std::string> Zones::resolve(const Libecal& lib, ECalClient* client,
                                          const std::string& tzid) {
  const std::string name = zoneNameOfTzid(tzid);
  // System zones return before the lock and are not recorded, so texts() holds only zones that
  // came from a VTIMEZONE.
  if (ical::isSystemZone(name)) return name;
  // Held through the call to EDS as well: threads that need the same TZID at once ask for it once,
  // but another lookup may wait as long as kCallBound.
  std::lock_guard lock(mutex_);
  const auto found = defined_.find(tzid);
  if (found != defined_.end()) return found->second;
  // A zone of the list's own: EDS keeps its VTIMEZONE, which the helper's zone source reads.
  std::optional<std::string> result;
  ICalTimezone* zone = nullptr;
  const CallResult call = callWithin(kCallBound, [&](GCancellable* cancellable, GError** e) {
    return lib.calClientGetTimezoneSync(client, tzid.c_str(), &zone, cancellable, e);
  });
  if (call.done() && zone != nullptr) {
    if (ICalComponent* vtimezone = lib.icalTimezoneGetComponent(zone)) {
      char* ics = icalcomponent_as_ical_string_r(native(lib, vtimezone));
      if (ics != nullptr) {
        defineComponentsZone(tzid, ics);
        // The definition counts only if the zone source can now find it; otherwise the TZID
        // resolves to nothing and no text is kept.
        if (zoneForComponents(tzid)) {
          result = tzid;
          texts_.emplace(tzid, ics);
        }
        icalmemory_free_buffer(ics);
      }
      g_object_unref(vtimezone);
    }
  }
  // A failure is remembered too, as nullopt, so a TZID that timed out once is not asked for again
  // in this run.
  defined_.emplace(tzid, result);
  return result;
}
// Runs once, under the call_once in opened(), which is what makes writing the mutable members from
// a const method sound across threads. On failure client_ stays null and readOnly_ keeps its
// initial true.
void EdsList::open() const {
  const Libecal& lib = *session_->lib;
  EClient* client = nullptr;
  const CallResult call = callWithin(kQueryBound, [&](GCancellable* cancellable, GError** e) {
    // A wait of 0 for the backend to connect never ends on a local list; the bound ends it.
    client = lib.calClientConnectSync(source_, E_CAL_CLIENT_SOURCE_TYPE_TASKS,
                                      static_cast<guint32>(-1), cancellable, e);
    return client != nullptr;
  });
  if (client == nullptr) {
    openOutcome_ = failureOf(lib, call);
    storeFailed_ = call.timedOut() || storeGone(lib, call.error());
    return;
  }
  client_ = reinterpret_cast<ECalClient*>(client);
  readOnly_ = lib.clientIsReadonly(client);
}
Outcome ready(Session& session) {
  std::lock_guard lock(session.readyMutex);
  // The registry is set last, so a non-null one means the library is loaded too. After a failure
  // it stays null and the next call tries again, without reloading a library already there.
  if (session.registry != nullptr) return Outcome();
  if (session.lib == nullptr) {
    if (Outcome loaded = loadLibecal(session.lib); !loaded.ok()) return loaded;
  }
  // The registry starts a thread of its own that asks the bus without the cancellable, so a
  // stalled registry would hold it for GDBus's 25 s: it is made on a thread of the store's,
  // and the wait for it is bounded instead.
  struct Made {
    ESourceRegistry* registry = nullptr;
    GError* error = nullptr;
  };
  auto slot = CompletionSlot<Made>::make();
  auto call = std::make_shared<BoundedCall>(kCallBound);
  const Libecal* lib = session.lib;
  // The slot and the call are captured as shared pointers, by value, because the thread may
  // outlast the wait below and still needs both.
  auto task = std::make_shared<std::function<void()>>([slot, call, lib] {
    Made made;
    made.registry = lib->registryNewSync(call->cancellable(), &made.error);
    slot->deliver(made);
  });
  if (startThread(task) != 0) {
    return Outcome::error("The helper could not start a thread for the desktop's task store.");
  }
  const std::optional<Made> made = slot->waitFor(kCallBound);
  if (!made) return Outcome::noAnswer();
  if (made->registry == nullptr) {
    return failureOf(*lib, CallResult(false, call->timedOut(), made->error));
  }
  session.registry = made->registry;
  return Outcome();
}

std::shared_ptr<EdsList> listOf(const std::shared_ptr<Session>& session, ESource* source) {
  const Libecal& lib = *session->lib;
  const std::string uid = lib.sourceGetUid(source);
  std::lock_guard lock(session->mutex);
  // Creates an empty entry for a new UID; the lock is held until it is filled, so no other thread
  // sees it null.
  auto& slot = session->lists[uid];
  if (slot) {
    // The existing list holds a reference of its own, so the one passed in is surplus.
    g_object_unref(source);
    return slot;
  }
  const char* title = lib.sourceGetDisplayName(source);
  std::string account;
  if (const char* parentUid = lib.sourceGetParent(source)) {
    if (ESource* parent = lib.registryRefSource(session->registry, parentUid)) {
      if (const char* name = lib.sourceGetDisplayName(parent)) account = name;
      g_object_unref(parent);
    }
  }
  slot = std::make_shared<EdsList>(session, source, uid, title ? title : "", account);
  return slot;
}

Outcome allLists(const std::shared_ptr<Session>& session,
                 std::vector<std::shared_ptr<EdsList>>& out) {
  if (Outcome made = ready(*session); !made.ok()) return made;
  const Libecal& lib = *session->lib;
  GList* sources = lib.registryListEnabled(session->registry, E_SOURCE_EXTENSION_TASK_LIST);
  for (GList* s = sources; s != nullptr; s = s->next) {
    auto* source = static_cast<ESource*>(s->data);
    // A UID that is not UTF-8 could not be named on a command line: such a list is left out.
    const char* uid = lib.sourceGetUid(source);
    if (uid == nullptr || !decodeUtf8(uid)) {
      g_object_unref(source);
      continue;
    }
    out.push_back(listOf(session, source));
  }
  // Frees the nodes only: the reference to each source was dropped in the loop or handed to
  // listOf().
  g_list_free(sources);
  return Outcome();
}

Outcome listNamed(const std::shared_ptr<Session>& session, const std::string& uid,
                  std::shared_ptr<EdsList>& list) {
  list = nullptr;
  if (Outcome made = ready(*session); !made.ok()) return made;
  const Libecal& lib = *session->lib;
  ESource* source = lib.registryRefSource(session->registry, uid.c_str());
  // Success with a null `list` means there is no such list; an error means the registry could not
  // be made.
  if (source == nullptr) return Outcome();
  // The registry finds sources of any kind, such as calendars or address books, and disabled ones
  // too.
  if (!lib.sourceHasExtension(source, E_SOURCE_EXTENSION_TASK_LIST) ||
      !lib.registryCheckEnabled(session->registry, source)) {
    g_object_unref(source);
    return Outcome();
  }
  list = listOf(session, source);
  return Outcome();
}

Outcome openAll(const std::vector<std::shared_ptr<EdsList>>& lists) {
  // The outcome is dropped here because each list keeps it; the loop below reads it back without
  // opening again, and reports the first failure in the order of `lists`, not in time.
  forEach(lists.size(), [&](size_t i) { (void)lists[i]->opened(); });
  for (const auto& list : lists) {
    if (!list->opened().ok() && list->storeFailed()) return list->opened();
  }
  return Outcome();
}

}  // namespace reminders::eds
