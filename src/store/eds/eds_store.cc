/*
 * Answers the helper's store interface from the desktop's task store. Lists and single items are
 * looked up on the calling thread, while queries and the access request run as tasks on threads of
 * their own and answer through a completion. The lookups, queries and saves of one store share one
 * Session; the access check asks storeReach() without it. Failures travel as an Outcome and become
 * the seam's error only at this boundary.
 */
#include "store/eds/eds_store.h"

#include <functional>
#include <mutex>

#include "store/eds/eds_reminder.h"
#include "store/eds/identifiers.h"
#include "store/eds/query.h"
#include "store/eds/save.h"
#include "store/eds/session.h"
#include "store/eds/session_bus.h"
#include "store/eds/store_errors.h"
#include "store/one_request_store.h"
#include "store/thread_start.h"
#include "text/utf.h"

namespace reminders::eds {
namespace {

class EdsStore final : public OneRequestStore {
 public:
  EdsStore() : session_(std::make_shared<Session>()) {}

  std::optional<ListArray> calendarsForEntityType(int64_t entityType,
                                                  std::optional<StoreError>& error) override {
    // Another entity type has no lists here: an empty array, which is a success, unlike the
    // nullopt of a failure.
    if (entityType != kEntityTypeReminder) return ListArray{};
    std::vector<std::shared_ptr<EdsList>> lists;
    if (!succeeded(allLists(session_, lists), error)) return std::nullopt;
    // The read-only flag needs each list opened: all at once.
    if (!succeeded(openAll(lists), error)) return std::nullopt;
    return ListArray(lists.begin(), lists.end());
  }

  std::shared_ptr<ReminderList> calendarWithIdentifier(const Text& identifier,
                                                       std::optional<StoreError>& error) override {
    const auto uid = encodeUtf8(identifier);
    // An identifier that cannot be encoded as UTF-8 names no list, so the answer is null with no
    // error set.
    if (!uid) return nullptr;
    std::shared_ptr<EdsList> list;
    if (!succeeded(listNamed(session_, *uid, list), error)) return nullptr;
    return list;
  }

  std::shared_ptr<CalendarItem> calendarItemWithIdentifier(
      const Text& identifier, std::optional<StoreError>& error) override {
    const auto bytes = encodeUtf8(identifier);
    if (!bytes) return nullptr;
    const auto id = parseTaskIdentifier(*bytes);
    if (!id) return nullptr;
    std::shared_ptr<EdsList> list;
    // Two ways to null: a failed lookup sets error, a list that is not there leaves it alone.
    // Callers tell "not found" from "could not ask" by error.
    if (!succeeded(listNamed(session_, id->listUid, list), error) || !list) return nullptr;
    std::shared_ptr<CalendarItem> item;
    if (!succeeded(readItem(*session_, list, id->taskUid, item), error)) return nullptr;
    return item;
  }

  void fetchRemindersMatchingPredicate(const ReminderPredicate& predicate,
                                       FetchCompletion completion) override {
    auto shared = std::make_shared<FetchCompletion>(std::move(completion));
    // The task holds the session, the predicate and the completion itself, so it can go on after
    // this call has returned and even after the store is gone.
    auto task = std::make_shared<std::function<void()>>([session = session_, predicate, shared] {
      std::vector<Found> found;
      if (Outcome asked = query(session, predicate, found); !asked.ok()) {
        (*shared)(std::nullopt, storeErrorOf(asked));
        return;
      }
      ReminderArray reminders;
      reminders.reserve(found.size());
      for (Found& f : found) {
        // A query's reminder carries no component and no exceptions, only the fields it shows;
        // component() is null for it, unlike for an item from calendarItemWithIdentifier.
        reminders.push_back(std::make_shared<EdsReminder>(f.list, std::move(f.fields), nullptr));
      }
      (*shared)(std::move(reminders), std::nullopt);
    });
    // Without a thread the query runs right here, so the completion is still called, but before
    // this method returns.
    if (startThread(task) != 0) (*task)();
  }

  bool fetchRecordsMatchingPredicate(const ReminderPredicate& predicate, RecordKind kind,
                                     RecordsCompletion completion) override {
    auto shared = std::make_shared<RecordsCompletion>(std::move(completion));
    auto task =
        std::make_shared<std::function<void()>>([session = session_, predicate, kind, shared] {
          std::vector<Found> found;
          if (Outcome asked = query(session, predicate, found); !asked.ok()) {
            (*shared)(nullptr, storeErrorOf(asked));
            return;
          }
          (*shared)(recordsOf(std::move(found), kind), std::nullopt);
        });
    if (startThread(task) != 0) (*task)();
    // True even when the query failed: that failure reaches the caller through the completion,
    // with null for the records.
    return true;
  }

  bool saveReminder(Reminder& reminder, bool, std::optional<StoreError>& error) override {
    // The namespace is needed: the bare name would find this method instead of the free function.
    // The unnamed flag has no effect here.
    return succeeded(eds::saveReminder(*session_, reminder), error);
  }

 private:
  // Whether `done` succeeded; when not, its failure as the seam's error into `error`.
  static bool succeeded(const Outcome& done, std::optional<StoreError>& error) {
    // On success error is left untouched, so callers can chain several steps with the same one.
    if (!done.ok()) error = storeErrorOf(done);
    return done.ok();
  }

  void request(RequestCompletion completion, std::optional<StoreError>& error) override {
    // Nothing to ask: the answer is whether the store is there, told from a thread of its own.
    auto task = std::make_shared<std::function<void()>>([completion = std::move(completion)] {
      const StoreReach reach = storeReach();
      // No answer is reported as an error, whereas services that are not there give a plain false
      // without one.
      if (reach == StoreReach::kNoAnswer) {
        completion(false, storeErrorOf(Outcome::noAnswer()));
        return;
      }
      completion(reach == StoreReach::kServicesThere, std::nullopt);
    });
    // Unlike the fetches, the task is not run on this thread instead: the failure goes into error
    // and the completion is not called.
    if (startThread(task) != 0) {
      error = storeErrorOf(
          Outcome::error("The helper could not start a thread for the access request."));
    }
  }

  // Shared with the running tasks, which may outlast the store.
  std::shared_ptr<Session> session_;
};

// Drops every message of GLib and the libraries on it: the helper writes nothing but its answer.
GLogWriterOutput dropLog(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

class EdsPlatform final : public Platform {
 public:
  EdsPlatform() {
    // GLib lets a process set its log writer only once, so a second platform object must not set
    // it again.
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(dropLog, nullptr, nullptr); });
  }
  int64_t authorizationStatusForEntityType(int64_t) override {
    switch (storeReach()) {
      case StoreReach::kServicesThere:
        return kStatusAuthorized;
      case StoreReach::kNoAnswer:
        return kStatusNoAnswer;
      // Anything but running services or a missing answer counts as denied.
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
