// The objects of KDE's store: its lists (to-do collections), its tasks (items with a VTODO) and a
// repeating task's exceptions.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/akonadi/akonadi_client.h"
#include "store/akonadi/identifiers.h"
#include "store/akonadi/payload.h"
#include "store/akonadi/payload_edit.h"
#include "store/akonadi/store_errors.h"
#include "store/held_reminder.h"
#include "store/store.h"

namespace reminders::akonadi {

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

}  // namespace reminders::akonadi
