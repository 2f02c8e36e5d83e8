#include "store/akonadi/save.h"

#include <string>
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
  Client* c = session.client(error);
  if (c == nullptr) return false;
  // The server takes a change of a read-only or disabled list and loses it at the next sync:
  // the list is asked again right before the change.
  auto list = session.listWithId(own->list()->collection().id, error, /*fresh=*/true);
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

}  // namespace reminders::akonadi
