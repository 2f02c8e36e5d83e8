/*
 * Answers a predicate by reading the chosen lists' items in full and filtering them here, not in
 * Akonadi. The lists are settled first, then each is fetched and matched through forEach into a
 * slot of its own, and the slots are merged and sorted at the end. One unreadable list fails the
 * whole query.
 */
#include "store/akonadi/query.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/akonadi/akonadi_reminder.h"
#include "store/akonadi/identifiers.h"
#include "store/akonadi/payload.h"
#include "store/akonadi/store_errors.h"
#include "store/thread_start.h"

namespace reminders::akonadi {
namespace {

struct Found {
  std::shared_ptr<AkonadiList> list;
  TodoFields fields;
  int64_t item;
  std::string id;
};

// The tasks among a list's items that the predicate asks for, each shown with the exception
// for its current occurrence (an item of its own with the task's UID).
std::vector<Found> matching(const std::shared_ptr<AkonadiList>& list,
                            const ReminderPredicate& predicate, const std::vector<Item>& items) {
  // Exceptions are gathered in a first pass because one may come before its task among the items.
  // The pointers and string views point into `items`, which must outlive them.
  std::vector<std::pair<const Item*, TodoFields>> tasks;
  std::unordered_map<std::string, std::vector<TodoFields>> exceptions;
  std::unordered_map<std::string, std::vector<std::string_view>> exceptionPayloads;
  for (const Item& item : items) {
    TodoFields fields = readTodo(item.payload);
    if (!fields.isTodo) continue;
    if (fields.recurrenceId) {
      // Pushed before `fields` is moved from, and in step with `exceptions`, so the same index in
      // both vectors means the same exception.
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
    // Tested after showCurrent, so the predicate judges the task as shown, not as its own lines
    // have it.
    if (!matches(predicate, fields)) continue;
    out.push_back(
        {list, std::move(fields), item->id, taskIdentifier(list->collection().id, item->id)});
  }
  return out;
}

}  // namespace

std::optional<ReminderArray> query(Session& session, const ReminderPredicate& predicate,
                                   std::optional<StoreError>& error) {
  std::vector<std::shared_ptr<AkonadiList>> lists;
  if (!predicate.calendars) {
    // The records of a query show no account.
    if (!session.allLists(lists, error, false)) return std::nullopt;
  } else {
    std::set<int64_t> seen;
    for (const auto& l : *predicate.calendars) {
      auto own = std::dynamic_pointer_cast<AkonadiList>(l);
      // Lists of another store are skipped and a list named twice is read once; if none remain,
      // the result is empty without an error.
      if (own && seen.insert(own->collection().id).second) lists.push_back(std::move(own));
    }
  }
  ReminderArray out;
  if (lists.empty()) return out;
  Client* c = session.client(error);
  if (c == nullptr) return std::nullopt;
  std::vector<std::vector<Found>> found(lists.size());
  std::vector<CallStatus> status(lists.size());
  // Both vectors have their full size beforehand and each index writes its own slot alone, so no
  // lock is needed.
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
  // Pointers are sorted, so `found` must stay unchanged until the records are made. Identifiers
  // compare as text, not as numbers.
  std::vector<Found*> order;
  for (auto& part : found) {
    for (Found& f : part) order.push_back(&f);
  }
  std::sort(order.begin(), order.end(),
            [](const Found* a, const Found* b) { return a->id < b->id; });
  out.reserve(order.size());
  for (Found* f : order) {
    // Carries the ids without the payload; saveReminder refuses a task whose item has an empty
    // one.
    Item item;
    item.id = f->item;
    item.collection = f->list->collection().id;
    out.push_back(std::make_shared<AkonadiReminder>(f->list, std::move(f->fields), item));
  }
  return out;
}

}  // namespace reminders::akonadi
