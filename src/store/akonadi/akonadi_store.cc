/*
 * Serves the platform and store interfaces from Akonadi: makeStore sets the client module loading,
 * and the store it returns works through one Session that its lookups, queries and saves share. An
 * identifier is parsed before Akonadi is asked, so a malformed one gives null with no error,
 * whereas a failed call fills `error`. Looking up a repeating task also reads its list, to hand
 * back the task together with its exceptions. Queries and the access request answer through a
 * completion, normally on a detached thread.
 */
#include "store/akonadi/akonadi_store.h"

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "store/akonadi/akonadi_client.h"
#include "store/akonadi/akonadi_reminder.h"
#include "store/akonadi/client_module.h"
#include "store/akonadi/identifiers.h"
#include "store/akonadi/payload.h"
#include "store/akonadi/query.h"
#include "store/akonadi/save.h"
#include "store/akonadi/session.h"
#include "store/akonadi/session_bus.h"
#include "store/akonadi/store_errors.h"
#include "store/one_request_store.h"
#include "text/utf.h"

namespace reminders::akonadi {
namespace {

class AkonadiStore final : public OneRequestStore {
 public:
  std::optional<ListArray> calendarsForEntityType(int64_t,
                                                  std::optional<StoreError>& error) override {
    std::vector<std::shared_ptr<AkonadiList>> lists;
    if (!session_.allLists(lists, error)) return std::nullopt;
    return ListArray(lists.begin(), lists.end());
  }

  std::shared_ptr<ReminderList> calendarWithIdentifier(const Text& identifier,
                                                       std::optional<StoreError>& error) override {
    const auto utf8 = encodeUtf8(identifier);
    if (!utf8) return nullptr;
    const auto id = parseListIdentifier(*utf8);
    if (!id) return nullptr;
    return session_.listWithId(*id, error);
  }

  std::shared_ptr<CalendarItem> calendarItemWithIdentifier(
      const Text& identifier, std::optional<StoreError>& error) override {
    const auto utf8 = encodeUtf8(identifier);
    if (!utf8) return nullptr;
    // For "12/345", item 345 is fetched by its own id; 12 is then compared with the parent
    // collection that came with the item, and used to get the list.
    const auto id = parseTaskIdentifier(*utf8);
    if (!id) return nullptr;
    Client* c = session_.client(error);
    if (c == nullptr) return nullptr;
    Item item;
    const CallStatus s = c->item(id->item, kCallBound, item);
    // Not found is an answer, not a failure: `error` stays unset, which is how a caller tells the
    // two nulls apart.
    if (s.result == CallResult::kNotFound) return nullptr;
    if (!s.ok()) {
      error = callError(s);
      return nullptr;
    }
    // The item must be in the list its identifier names, and that list one this store shows (a
    // disabled list's items are reachable by id on the server, and name nothing here).
    if (item.collection != id->collection) return nullptr;
    auto list = session_.listWithId(id->collection, error);
    if (!list) return nullptr;
    TodoFields fields = readTodo(item.payload);
    if (!fields.isTodo) return std::make_shared<AkonadiItem>();
    // A recurrence exception is part of its task, no task of its own.
    if (fields.recurrenceId) return nullptr;
    // `item` is moved away here, so the code below reads its payload through reminder->item();
    // `fields` is copied because its UID is still compared.
    auto reminder = std::make_shared<AkonadiReminder>(list, fields, std::move(item));
    if (!fields.repeats) return reminder;
    // A series: its exceptions are items of their own with its UID, found among the list's.
    std::vector<Item> items;
    // Only a repeating task pays for this read of the whole list: the client fetches items by id
    // or by collection, not by UID.
    const CallStatus all = c->items(id->collection, kQueryBound, items);
    if (!all.ok()) {
      error = callError(all);
      return nullptr;
    }
    Series series;
    for (Item& i : items) {
      if (i.payload.empty()) continue;
      TodoFields f = readTodo(i.payload);
      if (f.isTodo && f.recurrenceId && f.uid == fields.uid) {
        // The four vectors grow together, so one index means the same exception in each. `i` and
        // `f` are moved from last, after their values were copied.
        series.done.push_back(f.completed || f.cancelled);
        series.keys.push_back(f.recurrenceIdValue);
        series.items.push_back(std::move(i));
        series.fields.push_back(std::move(f));
      } else if (!f.recurrenceId) {
        series.uids.insert(f.uid);
      } else {
        series.exceptionKeys.insert(f.uid + "\n" + f.recurrenceIdValue);
      }
    }
    TodoFields shown = fields;
    // The views point into series.items, so they are taken once that vector has stopped growing: a
    // reallocation would leave them dangling.
    std::vector<std::string_view> payloads;
    for (const Item& i : series.items) payloads.push_back(i.payload);
    series.current = showCurrent(shown, reminder->item().payload, series.fields, payloads);
    if (series.current < 0) {
      series.laterException = laterException(reminder->item().payload, payloads, series.done);
    }
    // A second object is built because the shown fields and the series go in through the
    // constructor.
    return std::make_shared<AkonadiReminder>(std::move(list), std::move(shown), reminder->item(),
                                             std::move(series));
  }

  void fetchRemindersMatchingPredicate(const ReminderPredicate& predicate,
                                       FetchCompletion completion) override {
    // Predicate and completion are copied because the thread outlasts this call. The session is
    // reached through `this`, so the store must live until the query ends.
    auto body = [this, predicate, completion]() {
      std::optional<StoreError> error;
      auto found = query(session_, predicate, error);
      if (!found) return completion(std::nullopt, std::move(error));
      completion(std::move(found), std::nullopt);
    };
    try {
      std::thread(body).detach();
    } catch (const std::system_error&) {
      // Without a thread the query runs here, and the completion is called before this method
      // returns.
      body();
    }
  }

  bool saveReminder(Reminder& reminder, bool, std::optional<StoreError>& error) override {
    // Qualified, because the plain name would find this member instead of the free function.
    return akonadi::saveReminder(session_, reminder, error);
  }

 private:
  void request(RequestCompletion completion, std::optional<StoreError>& error) override {
    auto body = [completion] {
      // Captures nothing of the store, unlike the fetch. A server that does not come up in time
      // counts as access refused, with no error.
      completion(ensureServer(kRequestBound) == ServerStart::kRunning, std::nullopt);
    };
    try {
      std::thread(body).detach();
    } catch (const std::system_error&) {
      // Nothing runs in place here: the caller learns of the failure from `error`, and the
      // completion is not called.
      error = described("The access request could not be sent.");
    }
  }

  Session session_;
};

class AkonadiPlatform final : public Platform {
 public:
  int64_t authorizationStatusForEntityType(int64_t) override {
    const StoreReach reach = storeReach();
    return reach == StoreReach::kServerThere || reach == StoreReach::kControlThere
               ? kStatusAuthorized
               : kStatusDenied;
  }
  bool isMacOS14OrLater() override { return false; }
  // A store is made only for a command that goes on to Akonadi: its Qt module starts loading now,
  // on its own thread, while the access check and the server's start ask the bus.
  std::unique_ptr<Store> makeStore() override {
    startLoadingClient();
    return std::make_unique<AkonadiStore>();
  }
};

}  // namespace

std::unique_ptr<Platform> makeAkonadiPlatform() { return std::make_unique<AkonadiPlatform>(); }

}  // namespace reminders::akonadi
