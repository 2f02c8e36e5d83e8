// The seam between the helper and the reminders store.
//
// Every backend (the local iCalendar store, the EventKit adapter, the in-memory double of the
// tests) implements these interfaces. Store objects are shared: a backend hands out
// std::shared_ptr and keeps whatever it needs alive for as long as any holder has a reference,
// including completion routines that run after the helper has stopped waiting.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "store/types.h"

namespace reminders {

// A reminder list (a calendar of the store).
class ReminderList {
 public:
  virtual ~ReminderList() = default;
  // The store's identifier of the list; the text --lists accepts.
  virtual OptText calendarIdentifier() const = 0;
  // The list's title, or absent.
  virtual OptText title() const = 0;
  // The title of the account (source) that holds the list; absent when the list has no source
  // or the source has no title.
  virtual OptText sourceTitle() const = 0;
  // False when the items of this list may not be changed.
  virtual bool allowsContentModifications() const = 0;
  // Bit mask of the entity types the list can hold; kEntityMaskReminder for reminders.
  virtual uint64_t allowedEntityTypes() const = 0;
};

// An alarm of a reminder. Only its absolute date is read or changed by the helper.
class Alarm {
 public:
  virtual ~Alarm() = default;
  // An independent copy: changing the copy leaves this alarm as it is.
  virtual std::shared_ptr<Alarm> copy() const = 0;
  // The fixed instant at which the alarm fires, or absent for a relative alarm.
  virtual std::optional<Instant> absoluteDate() const = 0;
  virtual void setAbsoluteDate(Instant date) = 0;
};

// Anything the store finds by item identifier: a reminder, or an item of another kind (an
// event). The helper tells them apart with dynamic_cast to Reminder.
class CalendarItem {
 public:
  virtual ~CalendarItem() = default;
};

// A reminder. The setters change the object in memory only; Store::saveReminder writes them.
class Reminder : public CalendarItem {
 public:
  virtual OptText calendarItemIdentifier() const = 0;
  virtual OptText title() const = 0;
  // The list that holds the reminder, or null.
  virtual std::shared_ptr<ReminderList> calendar() const = 0;
  virtual bool isCompleted() const = 0;
  virtual void setCompleted(bool completed) = 0;
  virtual std::optional<Instant> completionDate() const = 0;
  virtual std::optional<DateComponents> dueDateComponents() const = 0;
  virtual void setDueDateComponents(std::optional<DateComponents> due) = 0;
  virtual std::optional<DateComponents> startDateComponents() const = 0;
  virtual void setStartDateComponents(std::optional<DateComponents> start) = 0;
  // The reminder's alarms in order; absent when the store reports none at all.
  virtual std::optional<std::vector<std::shared_ptr<Alarm>>> alarms() const = 0;
  // Replaces the alarm list whole.
  virtual void setAlarms(std::vector<std::shared_ptr<Alarm>> alarms) = 0;
};

using ListArray = std::vector<std::shared_ptr<ReminderList>>;
using ReminderArray = std::vector<std::shared_ptr<Reminder>>;

// A reminder query, made by one of the two factories and run by
// Store::fetchRemindersMatchingPredicate.
struct ReminderPredicate {
  enum class Kind { kIncomplete, kCompleted };
  Kind kind = Kind::kIncomplete;
  // For kIncomplete: bounds on the due date; for kCompleted: bounds on the completion date.
  // Absent bounds are open.
  std::optional<Instant> start;
  std::optional<Instant> end;
  // The lists to search; absent means every reminder list.
  std::optional<ListArray> calendars;

  // The reminders not completed, with due dates in [start, end].
  static ReminderPredicate incomplete(std::optional<Instant> dueStart,
                                      std::optional<Instant> dueEnd,
                                      std::optional<ListArray> calendars) {
    return {Kind::kIncomplete, dueStart, dueEnd, std::move(calendars)};
  }
  // The reminders completed at or after start (and at or before end, when given).
  static ReminderPredicate completed(std::optional<Instant> completionStart,
                                     std::optional<Instant> completionEnd,
                                     std::optional<ListArray> calendars) {
    return {Kind::kCompleted, completionStart, completionEnd, std::move(calendars)};
  }
};

// Which answer records a store is asked to encode itself (see commands/reminder_record.h).
enum class RecordKind { kOpen, kCompleted };

// The answer records of a query that a store encoded itself, handed out in identifier order.
class RecordStream {
 public:
  virtual ~RecordStream() = default;
  // Sets `record` to the next encoded record (valid until the next call) and returns true, or
  // returns false after the last.
  virtual bool next(std::string_view& record) = 0;
};

// Called once with the matching reminders' records; with none and an error when the query
// failed, as FetchCompletion.
using RecordsCompletion =
    std::function<void(std::unique_ptr<RecordStream> records, std::optional<StoreError> error)>;

// Called once with the granted flag and an error that may be absent.
using RequestCompletion = std::function<void(bool granted, std::optional<StoreError> error)>;
// Called once with the matching reminders, or with none; with none and an error when the query
// failed (it could not read the store), rather than found nothing.
using FetchCompletion =
    std::function<void(std::optional<ReminderArray> reminders, std::optional<StoreError> error)>;

// The one store instance of a run.
//
// The synchronous calls take an error slot that starts empty. A call that finds nothing leaves
// it empty; one that failed (the store could not be read, rather than did not hold what was
// asked for) sets it, and its result is then to be ignored.
class Store {
 public:
  virtual ~Store() = default;

  // Ask the user for full access to reminders (systems that count as macOS 14 or later).
  // Returns at once; calls `completion` once, on a thread other than the caller's. When the
  // request cannot be sent at all, sets `error` instead and never calls `completion`.
  virtual void requestFullAccessToReminders(RequestCompletion completion,
                                            std::optional<StoreError>& error) = 0;
  // Ask the user for access to the given entity type (older systems). As above.
  virtual void requestAccessToEntityType(int64_t entityType, RequestCompletion completion,
                                         std::optional<StoreError>& error) = 0;

  // Every list that can hold the entity type; absent or empty when there is none.
  virtual std::optional<ListArray> calendarsForEntityType(int64_t entityType,
                                                          std::optional<StoreError>& error) = 0;
  // The list with that identifier (matched exactly), or null.
  virtual std::shared_ptr<ReminderList> calendarWithIdentifier(
      const Text& identifier, std::optional<StoreError>& error) = 0;
  // The item with that identifier (matched exactly), a reminder or an item of another kind, or
  // null.
  virtual std::shared_ptr<CalendarItem> calendarItemWithIdentifier(
      const Text& identifier, std::optional<StoreError>& error) = 0;

  // Starts the query and returns; calls `completion` once with the matching reminders or with
  // none, on a thread other than the caller's, or before returning when the store can start no
  // thread for it. The fetch cannot be cancelled.
  virtual void fetchRemindersMatchingPredicate(const ReminderPredicate& predicate,
                                               FetchCompletion completion) = 0;

  // Optional, for stores that can encode the answer's records faster than the helper can from
  // reminder objects. Like fetchRemindersMatchingPredicate, but `completion` gets the records
  // of kind `kind` for the matching reminders, byte for byte what the helper would encode from
  // the reminders that fetch delivers and in the same order. Returns true when the query was
  // started; false (the default) when the store does not offer this, without calling
  // `completion`.
  virtual bool fetchRecordsMatchingPredicate(const ReminderPredicate& predicate, RecordKind kind,
                                             RecordsCompletion completion) {
    (void)predicate, (void)kind, (void)completion;
    return false;
  }

  // Writes the reminder's changes (committed at once when `commit` is true). Returns true when
  // saved; on false `error` may have been set.
  virtual bool saveReminder(Reminder& reminder, bool commit, std::optional<StoreError>& error) = 0;
};

// What needs no store instance.
class Platform {
 public:
  virtual ~Platform() = default;
  // The status integer of the helper's access to the entity type (kStatus*; other values occur).
  virtual int64_t authorizationStatusForEntityType(int64_t entityType) = 0;
  // Whether the system counts as macOS 14.0 or later, which picks the access request.
  virtual bool isMacOS14OrLater() = 0;
  // Makes the run's one store instance; null when the store cannot be made.
  virtual std::unique_ptr<Store> makeStore() = 0;
};

// The platform of the backend this build links (the local store or EventKit).
std::unique_ptr<Platform> makeDefaultPlatform();

}  // namespace reminders
