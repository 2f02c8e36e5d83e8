// An in-memory store double for tests of the helper's core.
//
// The test builds a FakePlatform, fills in lists, items and behaviour, and runs the helper
// against it in a child process (see child_run.h). Every call the helper makes is recorded as a
// JSON line on `recordFd`, so the test can read what happened after the child has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "store/store.h"

namespace reminders::testing {

using Json = nlohmann::json;

class FakeList final : public ReminderList {
 public:
  FakeList(OptText id, OptText title, OptText source) : id_(id), title_(title), source_(source) {}
  OptText calendarIdentifier() const override { return id_; }
  OptText title() const override { return title_; }
  OptText sourceTitle() const override { return source_; }
  bool allowsContentModifications() const override { return writable_; }
  uint64_t allowedEntityTypes() const override { return entityTypes_; }

  OptText id_, title_, source_;
  bool writable_ = true;
  uint64_t entityTypes_ = kEntityMaskReminder;
};

class FakeAlarm final : public Alarm {
 public:
  explicit FakeAlarm(std::optional<Instant> date, int origin = 0) : date_(date), origin_(origin) {}
  std::shared_ptr<Alarm> copy() const override;
  std::optional<Instant> absoluteDate() const override { return date_; }
  void setAbsoluteDate(Instant date) override { date_ = date; }

  std::optional<Instant> date_;
  // Which alarm of the fixture this one is, or was copied from.
  int origin_;
  bool isCopy_ = false;
};

class FakeReminder final : public Reminder {
 public:
  FakeReminder(OptText id, OptText title, std::shared_ptr<FakeList> list)
      : id_(id), title_(title), list_(std::move(list)) {}
  OptText calendarItemIdentifier() const override { return id_; }
  OptText title() const override { return title_; }
  std::shared_ptr<ReminderList> calendar() const override { return list_; }
  bool isCompleted() const override { return completed_; }
  // As the seam says: completing sets the completion date to now, reopening clears it.
  void setCompleted(bool completed) override {
    completed_ = completed;
    completionDate_ = completed
                          ? std::optional(std::chrono::time_point_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now()))
                          : std::nullopt;
  }
  std::optional<Instant> completionDate() const override { return completionDate_; }
  std::optional<DateComponents> dueDateComponents() const override { return due_; }
  void setDueDateComponents(std::optional<DateComponents> due) override { due_ = due; }
  std::optional<DateComponents> startDateComponents() const override { return start_; }
  void setStartDateComponents(std::optional<DateComponents> start) override { start_ = start; }
  std::optional<std::vector<std::shared_ptr<Alarm>>> alarms() const override { return alarms_; }
  void setAlarms(std::vector<std::shared_ptr<Alarm>> alarms) override {
    alarms_ = std::move(alarms);
    alarmsReplaced_ = true;
  }

  OptText id_, title_;
  std::shared_ptr<FakeList> list_;
  bool completed_ = false;
  std::optional<Instant> completionDate_;
  std::optional<DateComponents> due_, start_;
  std::optional<std::vector<std::shared_ptr<Alarm>>> alarms_;
  bool alarmsReplaced_ = false;
};

// An item that is not a reminder (an event).
class FakeEvent final : public CalendarItem {};

// When a completion routine runs: after a delay on a thread of its own, or never.
struct Delivery {
  std::optional<std::chrono::milliseconds> delay = std::chrono::milliseconds(0);
  static Delivery after(std::chrono::milliseconds d) { return {d}; }
  static Delivery never() { return {std::nullopt}; }
};

class FakePlatform final : public Platform {
 public:
  // Status, and the status reported once a request has completed (when set).
  std::atomic<int64_t> status{kStatusAuthorized};
  std::optional<int64_t> statusAfterRequest;
  bool macOS14 = true;

  // The access request's completion; when `requestNotSent` is set the request cannot be sent and
  // the store hands back that error instead.
  std::optional<StoreError> requestNotSent;
  Delivery requestDelivery;
  bool requestGrants = true;
  std::optional<StoreError> requestError;

  // What the store holds.
  std::vector<std::shared_ptr<FakeList>> lists;  // calendarsForEntityType, in this order
  std::map<Text, std::shared_ptr<CalendarItem>> items;
  bool listsAbsent = false;  // calendarsForEntityType gives no array at all
  // When set, every lookup (lists, a list, an item) fails with this error.
  std::optional<StoreError> lookupError;

  // The fetch completion: what it delivers (absent: no array) and when.
  Delivery fetchDelivery;
  std::optional<ReminderArray> fetchResult = ReminderArray{};
  std::optional<StoreError> fetchError;  // delivered with the result

  // A store that encodes the records of a query itself: fetchRecordsMatchingPredicate
  // delivers these records (absent: a null stream) per `fetchDelivery`. Without it the store
  // offers no records and the helper fetches reminders.
  std::optional<std::optional<std::vector<std::string>>> encodedRecords;

  // The save.
  bool saveSucceeds = true;
  std::optional<StoreError> saveError;

  // Where records go (a file descriptor the harness owns); -1 records nothing.
  int recordFd = -1;

  // Convenience for fixtures.
  std::shared_ptr<FakeList> addList(OptText id, OptText title, OptText source);
  std::shared_ptr<FakeReminder> addReminder(OptText id, OptText title,
                                            std::shared_ptr<FakeList> list);

  int64_t authorizationStatusForEntityType(int64_t entityType) override;
  bool isMacOS14OrLater() override { return macOS14; }
  std::unique_ptr<Store> makeStore() override;

  void record(const Json& line) const;
};

// Helpers for writing instants and components in fixtures and checks.
Json componentsJson(const std::optional<DateComponents>& c);
Json reminderJson(const FakeReminder& r);

}  // namespace reminders::testing
