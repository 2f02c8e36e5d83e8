#include "store/akonadi/save.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/akonadi/akonadi_reminder.h"
#include "store/akonadi/payload.h"
#include "store/akonadi/payload_edit.h"
#include "store/akonadi/store_errors.h"

namespace reminders::akonadi {
namespace {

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

// Where a step of a save leaves it: failed (with the error set), done, or on to the next step.
enum class Step { kFailed, kDone, kOn };

bool movesDates(const TodoChange& change) {
  return change.setDue || change.setStart || !change.alarmTriggers.empty();
}

// After a move of the dates and alarms alone to an exception: done, unless the task's state
// changes too, which the next steps make without them.
Step afterMove(TodoChange& change) {
  if (!change.completed) return Step::kDone;
  change.setDue = change.setStart = false;
  change.alarmTriggers.clear();
  return Step::kOn;
}

// KDE's DAV resource keeps a series and its exceptions in one resource on the server and sends
// an exception only along with a change of its series' item: an item added with a
// RECURRENCE-ID it sends as a resource of its own, which the server refuses ("Main component
// missing", or a UID that another resource holds), and the change stays in Akonadi alone. On
// its lists a change that needs such an item is refused before anything is changed.
bool isDavList(const AkonadiReminder& own) {
  return own.list()->collection().resource.rfind("akonadi_davgroupware_resource_", 0) == 0;
}

bool takesNewExceptions(const AkonadiReminder& own, std::optional<StoreError>& error) {
  if (!isDavList(own)) return true;
  error = described(
      "KDE's CalDAV resource cannot send a change of one occurrence of a repeating task to the "
      "server.");
  return false;
}

// Adds an item with `payload` (none fails as an error of the call) to the list `collection`.
bool create(Client& c, int64_t collection, const std::optional<std::string>& payload,
            std::optional<StoreError>& error) {
  int64_t created = -1;
  const CallStatus s = payload ? c.create(collection, kTodoMimeType, *payload, kCallBound, created)
                               : CallStatus{CallResult::kError, 0, {}};
  if (!s.ok()) {
    error = callError(s);
    return false;
  }
  return true;
}

// The client to change the task with, when the task is one this store read and its list takes
// changes; null with `error` set otherwise.
Client* changeableBy(Session& session, const AkonadiReminder& own,
                     std::optional<StoreError>& error) {
  Client* c = session.client(error);
  if (c == nullptr) return nullptr;
  // The server takes a change of a read-only or disabled list and loses it at the next sync:
  // the list is asked again right before the change.
  auto list = session.listWithId(own.list()->collection().id, error, /*fresh=*/true);
  if (error) return nullptr;
  if (!list || !list->allowsContentModifications()) {
    error = described("That Reminders list cannot be changed.");
    return nullptr;
  }
  return c;
}

// A task shown as its current occurrence's exception is moved there alone: that exception's
// dates (the task's, as shown, when it had none of its own) and its own alarms; the task's
// dates, rules and alarms stay.
Step moveShownException(Client& c, const AkonadiReminder& own, TodoChange& change,
                        std::optional<StoreError>& error) {
  const Series& series = own.series();
  if (!movesDates(change) || series.current < 0) return Step::kOn;
  TodoChange moved = change;
  moved.completed.reset();
  if (!series.fields[series.current].ownDates) {
    if (!moved.setDue) moved.due = own.shownDue();
    if (!moved.setStart) moved.start = own.shownStart();
    moved.setDue = moved.setStart = true;
  }
  if (!modify(c, series.items[series.current], moved, error)) return Step::kFailed;
  return afterMove(change);
}

// A task standing at a later occurrence without an exception of its own is moved there alone,
// in an exception made for that occurrence.
Step moveToLaterException(Client& c, const AkonadiReminder& own, TodoChange& change,
                          std::optional<StoreError>& error) {
  const Series& series = own.series();
  if (!movesDates(change) || series.current >= 0 || !series.laterException) return Step::kOn;
  if (!takesNewExceptions(own, error)) return Step::kFailed;
  TodoChange moved = change;
  moved.completed.reset();
  std::string why;
  const auto payload = editTodo(*series.laterException, moved, why);
  if (!payload) {
    error = described(why);
    return Step::kFailed;
  }
  if (!create(c, own.list()->collection().id, payload, error)) return Step::kFailed;
  return afterMove(change);
}

// A close of a repeating task goes on with its next occurrence, into `moved` the exceptions that
// went on with it (to be taken off the closed task once it is closed).
bool goOnWithSeries(Client& c, const AkonadiReminder& own, TodoChange& change,
                    std::vector<int64_t>& moved, std::optional<StoreError>& error) {
  if (change.completed != true || !own.fields().repeats) return true;
  const Series& series = own.series();
  std::vector<std::string> payloads;
  for (const Item& i : series.items) payloads.push_back(i.payload);
  NextOccurrence next;
  std::string why;
  if (!nextOccurrence(own.item().payload, payloads, series.done, change.now, next, why)) {
    error = described(why);
    return false;
  }
  if (!next.payload) return true;
  for (size_t i = 0; i < series.items.size() && i < next.later.size(); ++i) {
    if (next.later[i] && series.exceptionKeys.count(next.uid + "\n" + series.keys[i]) == 0 &&
        !takesNewExceptions(own, error)) {
      return false;
    }
  }
  // The next occurrence first, so that a close that stops halfway loses no occurrence; a
  // retried close finds it there and keeps it as it is.
  const int64_t collection = own.list()->collection().id;
  if (series.uids.count(next.uid) == 0 && !create(c, collection, next.payload, error)) {
    return false;
  }
  // Then the exceptions for later occurrences go on with it, each an item of its own with the
  // next occurrence's UID and its RECURRENCE-ID as it was; a retried close adds only those it
  // lacks.
  for (size_t i = 0; i < series.items.size(); ++i) {
    if (i >= next.later.size() || !next.later[i]) continue;
    moved.push_back(series.items[i].id);
    if (series.exceptionKeys.count(next.uid + "\n" + series.keys[i]) != 0) continue;
    if (!create(c, collection, withUid(series.items[i].payload, next.uid), error)) return false;
  }
  change.closedSeries = next.closed;
  return true;
}

// Last, the exceptions that went on are taken off the closed task; one that is gone already is
// no failure.
bool removeMoved(Client& c, const std::vector<int64_t>& moved, std::optional<StoreError>& error) {
  for (const int64_t id : moved) {
    const CallStatus s = c.remove(id, kCallBound);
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

// The client a save makes its calls through, which keeps, when `records`, the items it changed
// or made, each with its remote revision before that (none for one it made).
class RecordingClient final : public Client {
 public:
  RecordingClient(Client& c, bool records) : c_(c), records_(records) {}
  const std::vector<std::pair<int64_t, std::string>>& written() const { return written_; }

  CallStatus todoCollections(std::chrono::milliseconds bound, bool accounts,
                             std::vector<Collection>& out) override {
    return c_.todoCollections(bound, accounts, out);
  }
  CallStatus collection(int64_t id, std::chrono::milliseconds bound, Collection& out) override {
    return c_.collection(id, bound, out);
  }
  CallStatus accountName(const std::string& resource, std::chrono::milliseconds bound,
                         std::string& out) override {
    return c_.accountName(resource, bound, out);
  }
  CallStatus items(int64_t collection, std::chrono::milliseconds bound,
                   std::vector<Item>& out) override {
    return c_.items(collection, bound, out);
  }
  CallStatus item(int64_t id, std::chrono::milliseconds bound, Item& out) override {
    return c_.item(id, bound, out);
  }
  CallStatus modify(int64_t id, int revision, const std::string& mimeType,
                    const std::string& payload, std::chrono::milliseconds bound) override {
    Item before;
    const bool known = records_ && c_.item(id, bound, before).ok();
    const CallStatus s = c_.modify(id, revision, mimeType, payload, bound);
    if (s.ok() && known) written_.emplace_back(id, before.remoteRevision);
    return s;
  }
  CallStatus remove(int64_t id, std::chrono::milliseconds bound) override {
    return c_.remove(id, bound);
  }
  CallStatus create(int64_t collection, const std::string& mimeType, const std::string& payload,
                    std::chrono::milliseconds bound, int64_t& id) override {
    const CallStatus s = c_.create(collection, mimeType, payload, bound, id);
    if (s.ok() && records_) written_.emplace_back(id, std::string());
    return s;
  }

 private:
  Client& c_;
  bool records_;
  std::vector<std::pair<int64_t, std::string>> written_;
};

// How long a save on a CalDAV list waits for the resource to send its changes on.
constexpr std::chrono::milliseconds kWriteBackBound{5000};

// KDE's DAV resource sends a change to the server with the ETag the item had when it was
// changed, and, once the server took it, records the new ETag as the item's remote revision. A
// change made before that is sent with the old ETag, which the server refuses, and the
// resource then keeps the server's version: the change is lost. So a save on such a list ends
// once each item it wrote has a new remote revision, or after kWriteBackBound (the server
// away: the resource sends the change when it is back, and a change made meanwhile may be lost).
void awaitWriteBack(Client& c, const std::vector<std::pair<int64_t, std::string>>& written) {
  const auto limit = std::chrono::steady_clock::now() + kWriteBackBound;
  for (const auto& [id, before] : written) {
    for (;;) {
      Item now;
      const CallStatus s = c.item(id, kCallBound, now);
      if (!s.ok() || now.remoteRevision != before) break;
      if (std::chrono::steady_clock::now() >= limit) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// The steps of a save, through `c`.
bool save(Client& c, const AkonadiReminder& own, TodoChange& change,
          std::optional<StoreError>& error) {
  Step step = moveShownException(c, own, change, error);
  if (step == Step::kOn) step = moveToLaterException(c, own, change, error);
  if (step != Step::kOn) return step == Step::kDone;
  std::vector<int64_t> moved;
  if (!goOnWithSeries(c, own, change, moved, error)) return false;
  // The exception the task is shown as completes or opens with it when it has a state of its
  // own, as on the other stores.
  const Series& series = own.series();
  if (change.completed && series.current >= 0 && series.fields[series.current].ownState) {
    TodoChange state;
    state.completed = change.completed;
    state.now = change.now;
    if (!modify(c, series.items[series.current], state, error)) return false;
  }
  if (!modify(c, own.item(), change, error)) return false;
  return removeMoved(c, moved, error);
}

}  // namespace

bool saveReminder(Session& session, Reminder& reminder, std::optional<StoreError>& error) {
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
  Client* changer = changeableBy(session, *own, error);
  if (changer == nullptr) return false;
  RecordingClient recording(*changer, isDavList(*own));
  const bool saved = save(recording, *own, change, error);
  awaitWriteBack(*changer, recording.written());
  return saved;
}

}  // namespace reminders::akonadi
