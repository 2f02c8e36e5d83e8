#include "store/eds/eds_store.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "answer/records.h"
#include "ical/override.h"
#include "ical/zones.h"
#include "store/completion_slot.h"
#include "store/eds/bounded_call.h"
#include "store/eds/eds_reminder.h"
#include "store/eds/ical_values.h"
#include "store/eds/identifiers.h"
#include "store/eds/libecal.h"
#include "store/eds/query.h"
#include "store/eds/save.h"
#include "store/eds/series.h"
#include "store/eds/session.h"
#include "store/eds/session_bus.h"
#include "store/eds/store_errors.h"
#include "store/eds/task.h"
#include "store/stored_alarms.h"
#include "store/thread_start.h"
#include "text/utf.h"
#include "time/gregorian.h"
#include "time/system_zone.h"

namespace reminders::eds {
namespace {

class EdsStore final : public Store {
 public:
  EdsStore() : session_(std::make_shared<Session>()) {}

  void requestFullAccessToReminders(RequestCompletion completion,
                                    std::optional<StoreError>& error) override {
    request(std::move(completion), error);
  }
  void requestAccessToEntityType(int64_t, RequestCompletion completion,
                                 std::optional<StoreError>& error) override {
    request(std::move(completion), error);
  }

  std::optional<ListArray> calendarsForEntityType(int64_t entityType,
                                                  std::optional<StoreError>& error) override {
    if (entityType != kEntityTypeReminder) return ListArray{};
    std::vector<std::shared_ptr<EdsList>> lists;
    if (!allLists(lists, error)) return std::nullopt;
    // The read-only flag needs each list opened: all at once.
    if (!openAll(lists, error)) return std::nullopt;
    return ListArray(lists.begin(), lists.end());
  }

  std::shared_ptr<ReminderList> calendarWithIdentifier(const Text& identifier,
                                                       std::optional<StoreError>& error) override {
    const auto uid = encodeUtf8(identifier);
    if (!uid) return nullptr;
    return listNamed(*uid, error);
  }

  std::shared_ptr<CalendarItem> calendarItemWithIdentifier(
      const Text& identifier, std::optional<StoreError>& error) override {
    const auto bytes = encodeUtf8(identifier);
    if (!bytes) return nullptr;
    const auto id = parseTaskIdentifier(*bytes);
    if (!id) return nullptr;
    const std::shared_ptr<EdsList> list = listNamed(id->listUid, error);
    if (!list) return nullptr;
    ECalClient* client = list->client(error);
    if (client == nullptr) return nullptr;
    const Libecal& lib = *session_->lib;
    const BoundedCall call(kCallBound);
    GError* e = nullptr;
    std::vector<OwnComponent> found;
    if (!todosForUid(lib, client, id->taskUid, call, found, &e)) {
      if (!isError(e, lib.calClientErrorQuark(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND) ||
          call.timedOut()) {
        error = storeError(lib, e, call);
      }
      if (e != nullptr) g_error_free(e);
      return nullptr;
    }
    return itemOf(list, std::move(found));
  }

  void fetchRemindersMatchingPredicate(const ReminderPredicate& predicate,
                                       FetchCompletion completion) override {
    auto shared = std::make_shared<FetchCompletion>(std::move(completion));
    auto task = std::make_shared<std::function<void()>>([this, predicate, shared] {
      std::optional<StoreError> error;
      auto found = query(predicate, error);
      if (!found) {
        (*shared)(std::nullopt, std::move(error));
        return;
      }
      ReminderArray reminders;
      reminders.reserve(found->size());
      for (Found& f : *found) {
        reminders.push_back(std::make_shared<EdsReminder>(f.list, std::move(f.fields), nullptr));
      }
      (*shared)(std::move(reminders), std::nullopt);
    });
    if (startThread(task) != 0) (*task)();
  }

  // The records straight from the tasks as libecal hands them over: no reminder objects, no
  // text conversions.
  bool fetchRecordsMatchingPredicate(const ReminderPredicate& predicate, RecordKind kind,
                                     RecordsCompletion completion) override {
    auto shared = std::make_shared<RecordsCompletion>(std::move(completion));
    auto task = std::make_shared<std::function<void()>>([this, predicate, kind, shared] {
      std::optional<StoreError> error;
      auto found = query(predicate, error);
      if (!found) {
        (*shared)(nullptr, std::move(error));
        return;
      }
      auto stream = std::make_unique<Records>();
      stream->records.reserve(found->size());
      for (Found& f : *found) {
        // A completed task without a completion date has no completed record.
        if (kind == RecordKind::kCompleted && !f.fields.completion) continue;
        Record& r = stream->records.emplace_back();
        r.id = std::move(f.id);
        const std::string_view name = std::string_view(r.id).substr(f.list->uid().size() + 1);
        const std::optional<std::string_view> title =
            f.fields.summary ? std::optional<std::string_view>(*f.fields.summary) : std::nullopt;
        if (kind == RecordKind::kOpen) {
          appendOpenRecord(r.json, f.list->uid(), name, title, f.fields.due);
        } else {
          appendCompletedRecord(r.json, f.list->uid(), name, title, *f.fields.completion);
        }
      }
      (*shared)(std::move(stream), std::nullopt);
    });
    if (startThread(task) != 0) (*task)();
    return true;
  }

  bool saveReminder(Reminder& reminder, bool, std::optional<StoreError>& error) override {
    auto* r = dynamic_cast<EdsReminder*>(&reminder);
    if (r == nullptr || r->component() == nullptr) {
      error = described("The reminder is not one of the desktop's task store.");
      return false;
    }
    const Libecal& lib = *session_->lib;
    const std::shared_ptr<EdsList>& list = r->list();
    // EDS's local backend accepts a change to a list it reports read-only and loses it, so the
    // flag is checked right before every save.
    if (!list->allowsContentModifications()) {
      error = described("That Reminders list cannot be changed.");
      return false;
    }
    std::optional<StoreError> openError;
    ECalClient* client = list->client(openError);
    icalcomponent* todo = native(lib, r->component());
    TaskChange change;
    std::string why;
    if (!r->change(now(), change, why)) {
      error = described(why);
      return false;
    }
    const std::vector<icalcomponent*> exceptions = r->exceptions();
    // The exception for the occurrence the task stands for, when it has one, is what the task
    // shows: the change is made to it. Its state goes to the task too, so that readers that know
    // nothing of exceptions see the same state; the task's dates, rule and alarms stay.
    OwnComponent shown;
    TaskChange taskChange = change;
    if (r->current() >= 0) {
      shown.reset(icalcomponent_new_clone(exceptions[r->current()]));
      takeTaskDates(shown.get(), todo, change);
      if (!applyChange(shown.get(), change, why)) {
        error = described(why);
        return false;
      }
      taskChange = TaskChange();
      taskChange.completed = change.completed;
      taskChange.now = change.now;
    }
    if (!applyChange(todo, taskChange, why)) {
      error = described(why);
      return false;
    }
    // Each step leaves the store whole if the helper stops after it: the series goes on first,
    // with its exceptions (a close retried then finds it there), then the exception the task
    // shows and the task itself, and only then do the exceptions that went on with the series
    // come off the closed task (a close that stops before leaves copies of them there). A change
    // of the shown exception's dates or alarms alone is saved in that exception alone, in one
    // step.
    if (!defineDateZones(lib, client, todo, error) ||
        (shown && !defineDateZones(lib, client, shown.get(), error))) {
      return false;
    }
    std::optional<SeriesSplit> split;
    if (change.completed && *change.completed) {
      if (!splitSeries(todo, exceptions, change.now, session_->zones.texts(), split, why)) {
        error = described(why);
        return false;
      }
      if (split && split->next && !createNext(lib, client, *split, error)) return false;
    }
    if (shown && !saveException(lib, client, shown.get(), error)) return false;
    if (!shown || change.completed) {
      // The closed task of a series that goes on is saved as splitSeries made it.
      const bool saved = split && split->closed
                             ? modifyText(lib, client, *split->closed, E_CAL_OBJ_MOD_ALL, error)
                             : modify(lib, client, r->component(), E_CAL_OBJ_MOD_ALL, error);
      if (!saved) return false;
    }
    if (split && !takeOff(lib, client, r->fields().uid, split->movedIds, error)) return false;
    return true;
  }

 private:
  // Loads the library and makes the registry, once; false with `error` set when either fails.
  bool ready(std::optional<StoreError>& error) {
    std::lock_guard lock(readyMutex_);
    if (session_->registry != nullptr) return true;
    if (session_->lib == nullptr) {
      std::string why;
      session_->lib = loadLibecal(why);
      if (session_->lib == nullptr) {
        error = described(why);
        return false;
      }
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
    const Libecal* lib = session_->lib;
    auto task = std::make_shared<std::function<void()>>([slot, call, lib] {
      Made made;
      made.registry = lib->registryNewSync(call->cancellable(), &made.error);
      slot->deliver(made);
    });
    if (startThread(task) != 0) {
      error = described("The helper could not start a thread for the desktop's task store.");
      return false;
    }
    const std::optional<Made> made = slot->waitFor(kCallBound);
    if (!made) {
      error = described("Reminders did not answer in time.", true);
      return false;
    }
    if (made->registry == nullptr) {
      error = storeError(*lib, made->error, *call);
      if (made->error != nullptr) g_error_free(made->error);
      return false;
    }
    session_->registry = made->registry;
    return true;
  }

  void request(RequestCompletion completion, std::optional<StoreError>& error) {
    // Nothing to ask: the answer is whether the store is there, told from a thread of its own.
    auto task = std::make_shared<std::function<void()>>([completion = std::move(completion)] {
      const StoreReach reach = storeReach();
      if (reach == StoreReach::kNoAnswer) {
        completion(false, described("The session bus did not answer in time.", true));
        return;
      }
      completion(reach == StoreReach::kServicesThere, std::nullopt);
    });
    if (startThread(task) != 0) {
      error = described("The helper could not start a thread for the access request.");
    }
  }

  // The list object of a source (one per run).
  std::shared_ptr<EdsList> listOf(ESource* source) {
    const Libecal& lib = *session_->lib;
    const std::string uid = lib.sourceGetUid(source);
    std::lock_guard lock(session_->mutex);
    auto& slot = session_->lists[uid];
    if (slot) {
      g_object_unref(source);
      return slot;
    }
    const char* title = lib.sourceGetDisplayName(source);
    std::string account;
    if (const char* parentUid = lib.sourceGetParent(source)) {
      if (ESource* parent = lib.registryRefSource(session_->registry, parentUid)) {
        if (const char* name = lib.sourceGetDisplayName(parent)) account = name;
        g_object_unref(parent);
      }
    }
    slot = std::make_shared<EdsList>(session_, source, uid, title ? title : "", account);
    return slot;
  }

  bool allLists(std::vector<std::shared_ptr<EdsList>>& out, std::optional<StoreError>& error) {
    if (!ready(error)) return false;
    const Libecal& lib = *session_->lib;
    GList* sources = lib.registryListEnabled(session_->registry, E_SOURCE_EXTENSION_TASK_LIST);
    for (GList* s = sources; s != nullptr; s = s->next) {
      auto* source = static_cast<ESource*>(s->data);
      // A UID that is not UTF-8 could not be named on a command line: such a list is left out.
      const char* uid = lib.sourceGetUid(source);
      if (uid == nullptr || !decodeUtf8(uid)) {
        g_object_unref(source);
        continue;
      }
      out.push_back(listOf(source));
    }
    g_list_free(sources);
    return true;
  }

  // The enabled task list with that source UID, or null.
  std::shared_ptr<EdsList> listNamed(const std::string& uid, std::optional<StoreError>& error) {
    if (!ready(error)) return nullptr;
    const Libecal& lib = *session_->lib;
    ESource* source = lib.registryRefSource(session_->registry, uid.c_str());
    if (source == nullptr) return nullptr;
    if (!lib.sourceHasExtension(source, E_SOURCE_EXTENSION_TASK_LIST) ||
        !lib.registryCheckEnabled(session_->registry, source)) {
      g_object_unref(source);
      return nullptr;
    }
    return listOf(source);
  }

  // Opens every list, each on a thread of its own; false with the first failure of EDS as a
  // whole (no answer within the bound, or EDS gone) in `error`. A list that cannot be opened for
  // itself stays in, read-only.
  static bool openAll(const std::vector<std::shared_ptr<EdsList>>& lists,
                      std::optional<StoreError>& error) {
    std::vector<std::optional<StoreError>> errors(lists.size());
    forEach(lists.size(), [&](size_t i) { lists[i]->client(errors[i]); });
    for (size_t i = 0; i < lists.size(); ++i) {
      if (errors[i] && lists[i]->storeFailed()) {
        error = errors[i];
        return false;
      }
    }
    return true;
  }

  // Runs `body` for 0..n-1, each on a thread of its own where one can be started, and waits for
  // them all. Memory that runs out in `body` is the run's answer (see startThread): an exception
  // would leave the started threads joinable, which ends the process without one.
  static void forEach(size_t n, const std::function<void(size_t)>& body) {
    if (n == 1) {
      body(0);
      return;
    }
    const auto guarded = [&body](size_t i) {
      try {
        body(i);
      } catch (const std::bad_alloc&) {
        answerOutOfMemory();
      }
    };
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      try {
        threads.emplace_back(guarded, i);
      } catch (const std::system_error&) {
        guarded(i);
      } catch (const std::bad_alloc&) {
        guarded(i);
      }
    }
    for (auto& t : threads) t.join();
  }

  // A task a query found, with its identifier.
  struct Found {
    std::shared_ptr<EdsList> list;
    TaskFields fields;
    std::string id;
  };

  // The tasks of the predicate's lists that match it, ordered by identifier (by their UTF-8
  // bytes, that is by code point).
  std::optional<std::vector<Found>> query(const ReminderPredicate& predicate,
                                          std::optional<StoreError>& error) {
    std::vector<std::shared_ptr<EdsList>> lists;
    if (!predicate.calendars) {
      if (!allLists(lists, error)) return std::nullopt;
    } else {
      std::set<std::string> seen;
      for (const auto& l : *predicate.calendars) {
        auto eds = std::dynamic_pointer_cast<EdsList>(l);
        if (eds && seen.insert(eds->uid()).second) lists.push_back(std::move(eds));
      }
      if (!lists.empty() && !ready(error)) return std::nullopt;
    }
    const std::string sexp = querySexp(predicate);
    std::vector<std::vector<Found>> found(lists.size());
    std::vector<std::optional<StoreError>> errors(lists.size());
    // A question of all lists leaves out a list EDS cannot open for itself (a damaged file, a
    // backend that is not installed), as the local store leaves out what it cannot read: one
    // such list does not hide every other. Named, it fails the question.
    const bool leaveOutUnopened = !predicate.calendars;
    forEach(lists.size(), [&](size_t i) {
      found[i] = queryList(lists[i], predicate, sexp, leaveOutUnopened, errors[i]);
    });
    for (auto& e : errors) {
      if (e) {
        error = std::move(e);
        return std::nullopt;
      }
    }
    // Sorted by pointer, then moved once into place: a task's fields are too large to be moved
    // about by the sort itself.
    std::vector<Found*> order;
    for (auto& part : found) {
      for (Found& f : part) order.push_back(&f);
    }
    std::sort(order.begin(), order.end(),
              [](const Found* a, const Found* b) { return a->id < b->id; });
    std::vector<Found> all;
    all.reserve(order.size());
    for (Found* f : order) all.push_back(std::move(*f));
    return all;
  }

  std::vector<Found> queryList(const std::shared_ptr<EdsList>& list,
                               const ReminderPredicate& predicate, const std::string& sexp,
                               bool leaveOutUnopened, std::optional<StoreError>& error) {
    std::vector<Found> out;
    std::optional<StoreError> openError;
    ECalClient* client = list->client(openError);
    if (client == nullptr) {
      if (!leaveOutUnopened || list->storeFailed()) error = std::move(openError);
      return out;
    }
    const Libecal& lib = *session_->lib;
    const BoundedCall call(kQueryBound);
    GError* e = nullptr;
    GSList* components = nullptr;
    if (!lib.calClientGetObjectListSync(client, sexp.c_str(), &components, call.cancellable(),
                                        &e)) {
      error = storeError(lib, e, call);
      if (e != nullptr) g_error_free(e);
      return out;
    }
    const ZoneResolver zones = list->zones();
    // A series' exceptions come as components of their own under its UID: they are paired with
    // their task within the results, by UID, and only a task that has some is compared with them.
    std::vector<icalcomponent*> tasks;
    std::unordered_map<std::string_view, std::vector<icalcomponent*>> exceptions;
    for (GSList* c = components; c != nullptr; c = c->next) {
      icalcomponent* todo = native(lib, static_cast<ICalComponent*>(c->data));
      if (todo == nullptr || icalcomponent_isa(todo) != ICAL_VTODO_COMPONENT) continue;
      if (!isException(todo)) {
        tasks.push_back(todo);
      } else if (const char* uid = icalcomponent_get_uid(todo)) {
        exceptions[uid].push_back(todo);
      }
    }
    // A task without a rule comes only when its own state passes EDS's test, yet it shows the
    // state of its exception for its occurrence, which comes by itself: such a task is fetched
    // for its exception.
    std::vector<OwnComponent> fetched;
    if (!exceptions.empty() && !fetchTasksOf(lib, client, exceptions, tasks, fetched, error)) {
      g_slist_free_full(components, g_object_unref);
      return out;
    }
    for (icalcomponent* todo : tasks) {
      TaskFields fields = readTask(todo, zones);
      if (!exceptions.empty()) {
        const auto own = exceptions.find(fields.uid);
        if (own != exceptions.end()) {
          showCurrent(todo, own->second, zones, session_->zones.texts(), fields);
        }
      }
      if (!matches(predicate, fields)) continue;
      std::string id = taskIdentifier(list->uid(), fields.uid);
      out.push_back({list, std::move(fields), std::move(id)});
    }
    g_slist_free_full(components, g_object_unref);
    return out;
  }

  // Adds to `tasks` those of the UIDs of `exceptions` that it lacks, fetched into `fetched`; false
  // with `error` set when EDS does not answer in time or fails for another reason than the task
  // being gone.
  static bool fetchTasksOf(
      const Libecal& lib, ECalClient* client,
      const std::unordered_map<std::string_view, std::vector<icalcomponent*>>& exceptions,
      std::vector<icalcomponent*>& tasks, std::vector<OwnComponent>& fetched,
      std::optional<StoreError>& error) {
    std::set<std::string_view> present;
    for (icalcomponent* todo : tasks) {
      if (const char* uid = icalcomponent_get_uid(todo)) present.insert(uid);
    }
    for (const auto& [uid, unused] : exceptions) {
      if (present.count(uid) != 0) continue;
      const BoundedCall call(kCallBound);
      GError* e = nullptr;
      std::vector<OwnComponent> found;
      if (!todosForUid(lib, client, std::string(uid), call, found, &e)) {
        const bool gone = !call.timedOut() && isError(e, lib.calClientErrorQuark(),
                                                      E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND);
        if (!gone) error = storeError(lib, e, call);
        if (e != nullptr) g_error_free(e);
        if (!gone) return false;
        continue;
      }
      for (OwnComponent& t : found) {
        if (isException(t.get())) continue;
        tasks.push_back(t.get());
        fetched.push_back(std::move(t));
        break;
      }
    }
    return true;
  }

  // The item of the VTODOs a list holds under one UID: the task (the one without RECURRENCE-ID)
  // with its exceptions; no reminder without such a task.
  std::shared_ptr<CalendarItem> itemOf(const std::shared_ptr<EdsList>& list,
                                       std::vector<OwnComponent> found) {
    const Libecal& lib = *session_->lib;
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
    int current = showCurrent(native(lib, own), held, zones, session_->zones.texts(), fields);
    // A later occurrence the task stands at is changed in an exception of its own.
    if (current < 0) {
      if (OwnComponent made = laterException(native(lib, own), held, session_->zones.texts())) {
        exceptions.push_back(std::move(made));
        current = static_cast<int>(exceptions.size()) - 1;
      }
    }
    return std::make_shared<EdsReminder>(list, std::move(fields), own, std::move(exceptions),
                                         current);
  }

  // Saves a change of a task or of one of its exceptions (E_CAL_OBJ_MOD_THIS with the
  // exception's RECURRENCE-ID: that exception alone, added when the task has none for it).
  static bool modify(const Libecal& lib, ECalClient* client, ICalComponent* component,
                     ECalObjModType mod, std::optional<StoreError>& error) {
    const BoundedCall call(kCallBound);
    GError* e = nullptr;
    const bool saved = lib.calClientModifyObjectSync(
        client, component, mod, E_CAL_OPERATION_FLAG_NONE, call.cancellable(), &e);
    if (!saved) error = storeError(lib, e, call);
    if (e != nullptr) g_error_free(e);
    return saved;
  }

  static bool modifyText(const Libecal& lib, ECalClient* client, const std::string& text,
                         ECalObjModType mod, std::optional<StoreError>& error) {
    ICalComponent* component = lib.icalComponentNewFromString(text.c_str());
    if (component == nullptr) {
      error = described("The change of the task could not be made.");
      return false;
    }
    const bool saved = modify(lib, client, component, mod, error);
    g_object_unref(component);
    return saved;
  }

  // Saves `exception`, one of the task's, changed: that exception alone (E_CAL_OBJ_MOD_THIS).
  static bool saveException(const Libecal& lib, ECalClient* client, icalcomponent* exception,
                            std::optional<StoreError>& error) {
    char* text = icalcomponent_as_ical_string_r(exception);
    const std::string ics = text != nullptr ? text : "";
    icalmemory_free_buffer(text);
    return modifyText(lib, client, ics, E_CAL_OBJ_MOD_THIS, error);
  }

  // The recurrence IDs (recurrenceIdOf) of the exceptions EDS holds for the task `uid`.
  bool heldExceptions(ECalClient* client, const std::string& uid, std::set<std::string>& held,
                      std::optional<StoreError>& error) const {
    const Libecal& lib = *session_->lib;
    const BoundedCall call(kCallBound);
    GError* e = nullptr;
    std::vector<OwnComponent> found;
    if (!todosForUid(lib, client, uid, call, found, &e)) {
      error = storeError(lib, e, call);
      if (e != nullptr) g_error_free(e);
      return false;
    }
    for (const OwnComponent& t : found) {
      if (isException(t.get())) held.insert(recurrenceIdOf(t.get()));
    }
    return true;
  }

  // Takes the exceptions `ids` off the closed task `uid`, each alone (E_CAL_OBJ_MOD_ONLY_THIS:
  // no EXDATE is added for it); one that is gone already is no failure.
  static bool takeOff(const Libecal& lib, ECalClient* client, const std::string& uid,
                      const std::vector<std::string>& ids, std::optional<StoreError>& error) {
    for (const std::string& rid : ids) {
      const BoundedCall call(kCallBound);
      GError* e = nullptr;
      const bool removed =
          lib.calClientRemoveObjectSync(client, uid.c_str(), rid.c_str(), E_CAL_OBJ_MOD_ONLY_THIS,
                                        E_CAL_OPERATION_FLAG_NONE, call.cancellable(), &e);
      const bool gone =
          removed || (!call.timedOut() &&
                      isError(e, lib.calClientErrorQuark(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND));
      if (e != nullptr) g_error_free(e);
      if (!gone) {
        error = described(
            "The task was closed, but the changes to its later occurrences, which went on with "
            "the series, could not be taken off it.",
            call.timedOut());
        return false;
      }
    }
    return true;
  }

  // Creates the next occurrence of a closed repeating task, then adds the exceptions that go on
  // with it. A retried close finds the task there already (EDS answers that the UID exists) and
  // keeps it as it is, with the exceptions it has; it adds those it lacks (a close that stopped
  // before it had added them all).
  bool createNext(const Libecal& lib, ECalClient* client, const SeriesSplit& split,
                  std::optional<StoreError>& error) const {
    bool created = false;
    if (!createTask(lib, client, *split.next, created, error)) return false;
    std::set<std::string> held;
    if (!created && !split.nextExceptions.empty() &&
        !heldExceptions(client, split.nextUid, held, error)) {
      return false;
    }
    for (size_t i = 0; i < split.nextExceptions.size(); ++i) {
      if (held.count(split.movedIds[i]) != 0) continue;
      if (!modifyText(lib, client, split.nextExceptions[i], E_CAL_OBJ_MOD_THIS, error)) {
        return false;
      }
    }
    return true;
  }

  // Creates the task `next`; `created` is false when its UID was there already.
  static bool createTask(const Libecal& lib, ECalClient* client, const std::string& next,
                         bool& created, std::optional<StoreError>& error) {
    ICalComponent* component = lib.icalComponentNewFromString(next.c_str());
    if (component == nullptr) {
      error = described("The next occurrence of the task could not be made.");
      return false;
    }
    const BoundedCall call(kCallBound);
    GError* e = nullptr;
    gchar* uid = nullptr;
    created = lib.calClientCreateObjectSync(client, component, E_CAL_OPERATION_FLAG_NONE, &uid,
                                            call.cancellable(), &e);
    g_object_unref(component);
    g_free(uid);
    if (created || (!call.timedOut() && isError(e, lib.calClientErrorQuark(),
                                                E_CAL_CLIENT_ERROR_OBJECT_ID_ALREADY_EXISTS))) {
      if (e != nullptr) g_error_free(e);
      return true;
    }
    error = storeError(lib, e, call);
    if (e != nullptr) g_error_free(e);
    return false;
  }

  std::shared_ptr<Session> session_;
  std::mutex readyMutex_;
};

// Drops every message of GLib and the libraries on it: the helper writes nothing but its answer.
GLogWriterOutput dropLog(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

class EdsPlatform final : public Platform {
 public:
  EdsPlatform() {
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(dropLog, nullptr, nullptr); });
  }
  int64_t authorizationStatusForEntityType(int64_t) override {
    switch (storeReach()) {
      case StoreReach::kServicesThere:
        return kStatusAuthorized;
      case StoreReach::kNoAnswer:
        return kStatusNoAnswer;
      default:
        return kStatusDenied;
    }
  }
  bool isMacOS14OrLater() override { return false; }
  std::unique_ptr<Store> makeStore() override { return std::make_unique<EdsStore>(); }
};

}  // namespace

std::unique_ptr<Platform> makeEdsPlatform() { return std::make_unique<EdsPlatform>(); }

}  // namespace reminders::eds
