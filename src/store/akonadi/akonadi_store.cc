#include "store/akonadi/akonadi_store.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "store/akonadi/akonadi_client.h"
#include "store/akonadi/client_module.h"
#include "store/akonadi/identifiers.h"
#include "store/akonadi/payload.h"
#include "store/akonadi/payload_edit.h"
#include "store/akonadi/session_bus.h"
#include "store/held_reminder.h"
#include "store/one_request_store.h"
#include "store/stored_alarms.h"
#include "text/utf.h"

namespace reminders::akonadi {
namespace {

// The bounds of the calls to Akonadi, those of the desktop store: a query (the items of a list)
// by 15 s, any other call by 10 s; the server's start by what a cold start with a new database
// takes, and an access request, which waits for nothing else, by more.
constexpr std::chrono::milliseconds kQueryBound{15000};
constexpr std::chrono::milliseconds kCallBound{10000};
constexpr std::chrono::milliseconds kStartBound{10000};
constexpr std::chrono::milliseconds kRequestBound{30000};

Text text(std::string_view utf8) { return decodeUtf8Lenient(utf8); }

StoreError described(std::string message, bool timedOut = false) {
  return StoreError{text(message), timedOut};
}

// What a failed call answers. Akonadi's own texts are translated for the desktop's language, so
// the helper says in English what happened and names Akonadi's error code.
StoreError callError(const CallStatus& s) {
  switch (s.result) {
    case CallResult::kTimeout:
      return described("Reminders did not answer in time.", true);
    case CallResult::kGone:
      return described("KDE's task store is not running.");
    case CallResult::kConflict:
      return described("The task changed in KDE's task store while it was being changed.");
    default:
      return described("KDE's task store reported an error (Akonadi job error " +
                       std::to_string(s.code) + ").");
  }
}

class AkonadiList final : public ReminderList {
 public:
  // `client` names the account when `c` came without it (a lookup by id, which a query of
  // that list alone makes and which never shows the account).
  AkonadiList(Collection c, Client* client, bool named)
      : c_(std::move(c)), client_(client), named_(named) {}
  OptText calendarIdentifier() const override { return text(listIdentifier(c_.id)); }
  OptText title() const override { return text(c_.name); }
  OptText sourceTitle() const override {
    std::call_once(named_once_, [this] {
      // A name that cannot be had in time is no name: the list has no account title then.
      if (!named_ && !c_.resource.empty())
        client_->accountName(c_.resource, kCallBound, c_.account);
    });
    if (c_.account.empty()) return std::nullopt;
    return text(c_.account);
  }
  bool allowsContentModifications() const override { return c_.canChangeItem; }
  uint64_t allowedEntityTypes() const override { return kEntityMaskReminder; }
  const Collection& collection() const { return c_; }

 private:
  mutable Collection c_;
  Client* client_;
  bool named_;
  mutable std::once_flag named_once_;
};

// An item of a to-do list that is no task (its payload holds no VTODO).
class AkonadiItem final : public CalendarItem {};

// A repeating task's exceptions, each an item of its own in the task's list.
struct Series {
  std::vector<Item> items;
  std::vector<TodoFields> fields;  // read from items (the current one's shown fields taken out)
  std::vector<bool> done;          // whether each completes or cancels its occurrence
  int current = -1;                // the one the task is shown as, -1 for none
  // With `current` -1: the exception a change of the task's dates is made to when the task
  // stands at a later occurrence that has none (laterException), to be added to the list.
  std::optional<std::string> laterException;
  std::vector<std::string> keys;  // each one's RECURRENCE-ID value, as written
  std::set<std::string> uids;     // the UIDs of every task of the list
  // Every exception of the list, as its UID, a line feed and its RECURRENCE-ID's value.
  std::set<std::string> exceptionKeys;
};

class AkonadiReminder final : public HeldReminder<AkonadiList, TodoFields> {
 public:
  // `item` is the item as read, its payload included (empty for a reminder of a query, which
  // is never saved).
  AkonadiReminder(std::shared_ptr<AkonadiList> list, TodoFields fields, Item item,
                  Series series = {})
      : HeldReminder(list, std::move(fields), taskIdentifier(list->collection().id, item.id)),
        item_(std::move(item)),
        series_(std::move(series)) {}

  void setCompleted(bool completed) override {
    completion_ = completed ? std::optional(std::chrono::time_point_cast<std::chrono::microseconds>(
                                  std::chrono::system_clock::now()))
                            : std::nullopt;
    completed_ = completed;
    stateSet_ = true;
  }

  const Item& item() const { return item_; }
  const Series& series() const { return series_; }
  // The due and start the task showed when it was read.
  const std::optional<DateComponents>& shownDue() const { return fields_.due; }
  const std::optional<DateComponents>& shownStart() const { return fields_.start; }

  // The change the helper made since the task was read; false with `why` when it is one the
  // store cannot take (alarms added, removed or reordered).
  bool change(TodoChange& c, std::string& why) const {
    c = TodoChange();
    c.now =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    // A close of a completed task closes it again (a new completion date), and a reopen of an
    // open one writes its open state, as on the other stores.
    if (stateSet_ || completed_ != fields_.completed) c.completed = completed_;
    if (!addDateAndAlarmChanges(c)) {
      why =
          "KDE's task store can only move the task's own alarms, not add, remove or reorder "
          "them.";
      return false;
    }
    return true;
  }

 private:
  Item item_;
  Series series_;
  bool stateSet_ = false;
};

// Runs `body` for 0..n-1, each on a thread of its own where one can be started.
void forEach(size_t n, const std::function<void(size_t)>& body) {
  if (n == 1) {
    body(0);
    return;
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) {
    try {
      threads.emplace_back(body, i);
    } catch (const std::system_error&) {
      body(i);
    }
  }
  for (auto& t : threads) t.join();
}

class AkonadiStore final : public OneRequestStore {
 public:
  std::optional<ListArray> calendarsForEntityType(int64_t,
                                                  std::optional<StoreError>& error) override {
    std::vector<std::shared_ptr<AkonadiList>> lists;
    if (!allLists(lists, error)) return std::nullopt;
    return ListArray(lists.begin(), lists.end());
  }

  std::shared_ptr<ReminderList> calendarWithIdentifier(const Text& identifier,
                                                       std::optional<StoreError>& error) override {
    const auto utf8 = encodeUtf8(identifier);
    if (!utf8) return nullptr;
    const auto id = parseListIdentifier(*utf8);
    if (!id) return nullptr;
    return listWithId(*id, error);
  }

  std::shared_ptr<CalendarItem> calendarItemWithIdentifier(
      const Text& identifier, std::optional<StoreError>& error) override {
    const auto utf8 = encodeUtf8(identifier);
    if (!utf8) return nullptr;
    const auto id = parseTaskIdentifier(*utf8);
    if (!id) return nullptr;
    Client* c = client(error);
    if (c == nullptr) return nullptr;
    Item item;
    const CallStatus s = c->item(id->item, kCallBound, item);
    if (s.result == CallResult::kNotFound) return nullptr;
    if (!s.ok()) {
      error = callError(s);
      return nullptr;
    }
    // The item must be in the list its identifier names, and that list one this store shows (a
    // disabled list's items are reachable by id on the server, and name nothing here).
    if (item.collection != id->collection) return nullptr;
    auto list = listWithId(id->collection, error);
    if (!list) return nullptr;
    TodoFields fields = readTodo(item.payload);
    if (!fields.isTodo) return std::make_shared<AkonadiItem>();
    // A recurrence exception is part of its task, no task of its own.
    if (fields.recurrenceId) return nullptr;
    auto reminder = std::make_shared<AkonadiReminder>(list, fields, std::move(item));
    if (!fields.repeats) return reminder;
    // A series: its exceptions are items of their own with its UID, found among the list's.
    std::vector<Item> items;
    const CallStatus all = c->items(id->collection, kQueryBound, items);
    if (!all.ok()) {
      error = callError(all);
      return nullptr;
    }
    Series series;
    for (Item& i : items) {
      TodoFields f = readTodo(i.payload);
      if (!f.isTodo || f.uid != fields.uid || !f.recurrenceId) continue;
      series.done.push_back(f.completed || f.cancelled);
      series.items.push_back(std::move(i));
      series.fields.push_back(std::move(f));
    }
    for (const Item& i : items) {
      if (i.payload.empty()) continue;
      const TodoFields f = readTodo(i.payload);
      if (!f.recurrenceId) {
        series.uids.insert(f.uid);
      } else {
        series.exceptionKeys.insert(f.uid + "\n" + f.recurrenceIdValue);
      }
    }
    for (const Item& i : series.items) {
      series.keys.push_back(readTodo(i.payload).recurrenceIdValue);
    }
    TodoFields shown = fields;
    std::vector<std::string_view> payloads;
    for (const Item& i : series.items) payloads.push_back(i.payload);
    series.current = showCurrent(shown, reminder->item().payload, series.fields, payloads);
    if (series.current < 0) {
      series.laterException = laterException(reminder->item().payload, payloads, series.done);
    }
    return std::make_shared<AkonadiReminder>(std::move(list), std::move(shown), reminder->item(),
                                             std::move(series));
  }

  void fetchRemindersMatchingPredicate(const ReminderPredicate& predicate,
                                       FetchCompletion completion) override {
    auto body = [this, predicate, completion]() {
      std::optional<StoreError> error;
      auto found = query(predicate, error);
      if (!found) return completion(std::nullopt, std::move(error));
      completion(std::move(found), std::nullopt);
    };
    try {
      std::thread(body).detach();
    } catch (const std::system_error&) {
      body();
    }
  }

  bool saveReminder(Reminder& reminder, bool, std::optional<StoreError>& error) override {
    auto* own = dynamic_cast<AkonadiReminder*>(&reminder);
    if (own == nullptr || own->item().payload.empty()) {
      error = described("The task was not read from KDE's task store.");
      return false;
    }
    TodoChange change;
    std::string why;
    if (!own->change(change, why)) {
      error = described(why);
      return false;
    }
    Client* c = client(error);
    if (c == nullptr) return false;
    // The server takes a change of a read-only or disabled list and loses it at the next sync:
    // the list is asked again right before the change.
    auto list = listWithId(own->list()->collection().id, error, /*fresh=*/true);
    if (error) return false;
    if (!list || !list->allowsContentModifications()) {
      error = described("That Reminders list cannot be changed.");
      return false;
    }
    const Series& series = own->series();
    const bool shownAsException = series.current >= 0;
    const TodoFields* current = shownAsException ? &series.fields[series.current] : nullptr;
    // A task shown as its current occurrence's exception is moved there alone: that
    // exception's dates (the task's, as shown, when it had none of its own) and its own alarms;
    // the task's dates, rules and alarms stay.
    if ((change.setDue || change.setStart || !change.alarmTriggers.empty()) && shownAsException) {
      TodoChange moved = change;
      moved.completed.reset();
      if (!current->ownDates) {
        if (!moved.setDue) moved.due = own->shownDue();
        if (!moved.setStart) moved.start = own->shownStart();
        moved.setDue = moved.setStart = true;
      }
      if (!modify(*c, series.items[series.current], moved, error)) return false;
      if (!change.completed) return true;
      change.setDue = change.setStart = false;
      change.alarmTriggers.clear();
    }
    // A task standing at a later occurrence without an exception of its own is moved there alone,
    // in an exception made for that occurrence.
    if ((change.setDue || change.setStart || !change.alarmTriggers.empty()) && !shownAsException &&
        series.laterException) {
      TodoChange moved = change;
      moved.completed.reset();
      std::string why;
      const auto payload = editTodo(*series.laterException, moved, why);
      if (!payload) {
        error = described(why);
        return false;
      }
      int64_t created = -1;
      const CallStatus s =
          c->create(own->list()->collection().id, kTodoMimeType, *payload, kCallBound, created);
      if (!s.ok()) {
        error = callError(s);
        return false;
      }
      if (!change.completed) return true;
      change.setDue = change.setStart = false;
      change.alarmTriggers.clear();
    }
    std::vector<int64_t> moved;  // the exceptions that went on with the next occurrence
    if (change.completed == true && own->fields().repeats) {
      std::vector<std::string> payloads;
      for (const Item& i : series.items) payloads.push_back(i.payload);
      NextOccurrence next;
      std::string why;
      if (!nextOccurrence(own->item().payload, payloads, series.done, change.now, next, why)) {
        error = described(why);
        return false;
      }
      if (next.payload) {
        // The next occurrence first, so that a close that stops halfway loses no occurrence; a
        // retried close finds it there and keeps it as it is.
        const int64_t collection = own->list()->collection().id;
        if (series.uids.count(next.uid) == 0) {
          int64_t created = -1;
          const CallStatus s =
              c->create(collection, kTodoMimeType, *next.payload, kCallBound, created);
          if (!s.ok()) {
            error = callError(s);
            return false;
          }
        }
        // Then the exceptions for later occurrences go on with it, each an item of its own with
        // the next occurrence's UID and its RECURRENCE-ID as it was; a retried close adds only
        // those it lacks.
        for (size_t i = 0; i < series.items.size(); ++i) {
          if (i >= next.later.size() || !next.later[i]) continue;
          moved.push_back(series.items[i].id);
          if (series.exceptionKeys.count(next.uid + "\n" + series.keys[i]) != 0) continue;
          const auto payload = withUid(series.items[i].payload, next.uid);
          int64_t created = -1;
          const CallStatus s =
              payload ? c->create(collection, kTodoMimeType, *payload, kCallBound, created)
                      : CallStatus{CallResult::kError, 0, {}};
          if (!s.ok()) {
            error = callError(s);
            return false;
          }
        }
        change.closedSeries = next.closed;
      }
    }
    // The exception the task is shown as completes or opens with it when it has a state of its
    // own, as on the other stores.
    if (change.completed && current != nullptr && current->ownState) {
      TodoChange state;
      state.completed = change.completed;
      state.now = change.now;
      if (!modify(*c, series.items[series.current], state, error)) return false;
    }
    if (!modify(*c, own->item(), change, error)) return false;
    // Last, the exceptions that went on are taken off the closed task; one that is gone already
    // is no failure.
    for (const int64_t id : moved) {
      const CallStatus s = c->remove(id, kCallBound);
      if (!s.ok() && s.result != CallResult::kNotFound) {
        error = described(
            "The task was closed, but the changes to its later occurrences, which went on with "
            "the series, could not be taken off it.",
            s.result == CallResult::kTimeout);
        return false;
      }
    }
    return true;
  }

 private:
  void request(RequestCompletion completion, std::optional<StoreError>& error) override {
    auto body = [completion] {
      completion(ensureServer(kRequestBound) == ServerStart::kRunning, std::nullopt);
    };
    try {
      std::thread(body).detach();
    } catch (const std::system_error&) {
      error = described("The access request could not be sent.");
    }
  }

  // The module's client once the server runs (started by the helper when it does not, before
  // any job could start it); null with `error` set when either fails.
  Client* client(std::optional<StoreError>& error) {
    std::lock_guard lock(mutex_);
    if (client_ != nullptr) return client_;
    if (!startError_ && !started_) {
      started_ = true;
      switch (ensureServer(kStartBound)) {
        case ServerStart::kRunning:
          break;
        case ServerStart::kTimeout:
          startError_ = described("Reminders did not answer in time.", true);
          break;
        default:
          startError_ = described("KDE's task store is not running.");
          break;
      }
      if (!startError_) {
        std::string why;
        bool timedOut = false;
        client_ = loadClient(kCallBound, why, timedOut);
        if (client_ == nullptr) startError_ = described(why, timedOut);
      }
    }
    if (client_ == nullptr) error = startError_;
    return client_;
  }

  // Every list this store shows: enabled collections that hold to-dos, with their accounts'
  // names when `accounts`.
  bool allLists(std::vector<std::shared_ptr<AkonadiList>>& out, std::optional<StoreError>& error,
                bool accounts = true) {
    Client* c = client(error);
    if (c == nullptr) return false;
    std::vector<Collection> collections;
    const CallStatus s = c->todoCollections(kCallBound, accounts, collections);
    if (!s.ok()) {
      error = callError(s);
      return false;
    }
    for (Collection& col : collections) {
      if (col.enabled && col.holdsTodos) {
        out.push_back(std::make_shared<AkonadiList>(std::move(col), c, accounts));
      }
    }
    return true;
  }

  // The list with that collection id, or null. A run that names several lists (--lists) finds
  // them all in one fetch of the to-do collections, made on its first lookup; `fresh` asks the
  // server for that collection again (right before a change).
  std::shared_ptr<AkonadiList> listWithId(int64_t id, std::optional<StoreError>& error,
                                          bool fresh = false) {
    Client* c = client(error);
    if (c == nullptr) return nullptr;
    Collection col;
    if (fresh) {
      const CallStatus s = c->collection(id, kCallBound, col);
      if (s.result == CallResult::kNotFound) return nullptr;
      if (!s.ok()) {
        error = callError(s);
        return nullptr;
      }
    } else {
      std::lock_guard lock(collectionsMutex_);
      if (!collections_) {
        std::vector<Collection> all;
        const CallStatus s = c->todoCollections(kCallBound, false, all);
        if (!s.ok()) {
          error = callError(s);
          return nullptr;
        }
        collections_.emplace();
        for (Collection& one : all) collections_->emplace(one.id, std::move(one));
      }
      const auto found = collections_->find(id);
      if (found == collections_->end()) return nullptr;
      col = found->second;
    }
    if (!col.enabled || !col.holdsTodos) return nullptr;
    return std::make_shared<AkonadiList>(std::move(col), c, false);
  }

  struct Found {
    std::shared_ptr<AkonadiList> list;
    TodoFields fields;
    int64_t item;
    std::string id;
  };

  std::optional<ReminderArray> query(const ReminderPredicate& predicate,
                                     std::optional<StoreError>& error) {
    std::vector<std::shared_ptr<AkonadiList>> lists;
    if (!predicate.calendars) {
      // The records of a query show no account.
      if (!allLists(lists, error, false)) return std::nullopt;
    } else {
      std::set<int64_t> seen;
      for (const auto& l : *predicate.calendars) {
        auto own = std::dynamic_pointer_cast<AkonadiList>(l);
        if (own && seen.insert(own->collection().id).second) lists.push_back(std::move(own));
      }
    }
    ReminderArray out;
    if (lists.empty()) return out;
    Client* c = client(error);
    if (c == nullptr) return std::nullopt;
    std::vector<std::vector<Found>> found(lists.size());
    std::vector<CallStatus> status(lists.size());
    forEach(lists.size(), [&](size_t i) {
      std::vector<Item> items;
      status[i] = c->items(lists[i]->collection().id, kQueryBound, items);
      if (status[i].ok()) found[i] = matching(lists[i], predicate, items);
    });
    for (const CallStatus& s : status) {
      if (!s.ok()) {
        error = callError(s);
        return std::nullopt;
      }
    }
    std::vector<Found*> order;
    for (auto& part : found) {
      for (Found& f : part) order.push_back(&f);
    }
    std::sort(order.begin(), order.end(),
              [](const Found* a, const Found* b) { return a->id < b->id; });
    out.reserve(order.size());
    for (Found* f : order) {
      Item item;
      item.id = f->item;
      item.collection = f->list->collection().id;
      out.push_back(std::make_shared<AkonadiReminder>(f->list, std::move(f->fields), item));
    }
    return out;
  }

  // The tasks among a list's items that the predicate asks for, each shown with the exception
  // for its current occurrence (an item of its own with the task's UID).
  static std::vector<Found> matching(const std::shared_ptr<AkonadiList>& list,
                                     const ReminderPredicate& predicate,
                                     const std::vector<Item>& items) {
    std::vector<std::pair<const Item*, TodoFields>> tasks;
    std::unordered_map<std::string, std::vector<TodoFields>> exceptions;
    std::unordered_map<std::string, std::vector<std::string_view>> exceptionPayloads;
    for (const Item& item : items) {
      TodoFields fields = readTodo(item.payload);
      if (!fields.isTodo) continue;
      if (fields.recurrenceId) {
        exceptionPayloads[fields.uid].push_back(item.payload);
        exceptions[fields.uid].push_back(std::move(fields));
      } else {
        tasks.emplace_back(&item, std::move(fields));
      }
    }
    std::vector<Found> out;
    for (auto& [item, fields] : tasks) {
      if (!exceptions.empty()) {
        const auto own = exceptions.find(fields.uid);
        if (own != exceptions.end()) {
          showCurrent(fields, item->payload, own->second, exceptionPayloads[fields.uid]);
        }
      }
      if (!matches(predicate, fields)) continue;
      out.push_back(
          {list, std::move(fields), item->id, taskIdentifier(list->collection().id, item->id)});
    }
    return out;
  }

  // Writes `change` into the item read as `read`. When the item changed on the server since (its
  // revision moved on), the change is made again once on what the server holds now.
  bool modify(Client& c, const Item& read, const TodoChange& change,
              std::optional<StoreError>& error) {
    Item item = read;
    for (int attempt = 0;; ++attempt) {
      std::string why;
      const auto payload = editTodo(item.payload, change, why);
      if (!payload) {
        error = described(why);
        return false;
      }
      const CallStatus s = c.modify(item.id, item.revision, item.mimeType, *payload, kCallBound);
      if (s.ok()) return true;
      if (s.result != CallResult::kConflict || attempt > 0) {
        error = callError(s);
        return false;
      }
      const CallStatus again = c.item(read.id, kCallBound, item);
      if (!again.ok() || item.collection != read.collection) {
        error = again.result == CallResult::kNotFound || again.ok()
                    ? described("The task is no longer in KDE's task store.")
                    : callError(again);
        return false;
      }
    }
  }

  std::mutex mutex_;
  std::mutex collectionsMutex_;
  std::optional<std::map<int64_t, Collection>> collections_;  // the to-do collections, by id
  bool started_ = false;
  Client* client_ = nullptr;
  std::optional<StoreError> startError_;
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
  std::unique_ptr<Store> makeStore() override { return std::make_unique<AkonadiStore>(); }
};

}  // namespace

std::unique_ptr<Platform> makeAkonadiPlatform() { return std::make_unique<AkonadiPlatform>(); }

}  // namespace reminders::akonadi
