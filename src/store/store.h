// The seam between the helper and whichever store holds the user's reminders.
//
// Every backend (the local iCalendar store, the desktop's task store, the EventKit adapter, the
// in-memory double of the tests) implements these interfaces, and each keeps the contract
// written at each method here.
//
// Words the seam keeps from EventKit, whose names it uses:
//   calendar     a reminder list (ReminderList); `calendars` of a predicate are lists
//   source       the account that holds lists; a list's `sourceTitle` is its account's title
//   item         anything the store finds by identifier (CalendarItem): a reminder or an event
//   entity type  the kind of item meant: kEntityTypeReminder; a list's `allowedEntityTypes` is a
//                bit mask of kinds, kEntityMaskReminder set when it holds reminders
//   status       the integer of the helper's access to reminders: kStatusNotDetermined (0, never
//                asked), kStatusRestricted (1), kStatusDenied (2), kStatusAuthorized (3),
//                kStatusWriteOnly (4); a backend may report other values, read as denied,
//                but kStatusNoAnswer, read as no answer in time
//   error slot   an std::optional<StoreError>& that starts empty; see Store
//
// Ownership: the store hands out std::shared_ptr and keeps whatever an object needs alive for as
// long as any holder has a reference, the store instance included: objects outlive the Store
// that made them, and completion routines run safely after the helper has stopped waiting.
// Completions are std::function values the store takes over and calls at most once (exactly
// once where said); whatever they capture they co-own.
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
  // Returns the store's identifier of the list, the text --lists accepts and
  // Store::calendarWithIdentifier finds it by; absent when the store gives none.
  virtual OptText calendarIdentifier() const = 0;
  // Returns the list's title, or absent.
  virtual OptText title() const = 0;
  // Returns the title of the account (source) that holds the list; absent when the list has no
  // source or the source has no title.
  virtual OptText sourceTitle() const = 0;
  // Returns false when the items of this list may not be changed (a save of one is refused).
  virtual bool allowsContentModifications() const = 0;
  // Returns the bit mask of the entity types the list can hold; kEntityMaskReminder is set for a
  // list of reminders.
  virtual uint64_t allowedEntityTypes() const = 0;
};

// An alarm of a reminder. Only its absolute date is read or changed by the helper.
class Alarm {
 public:
  virtual ~Alarm() = default;
  // Returns an independent copy, never null: changing the copy leaves this alarm as it is.
  virtual std::shared_ptr<Alarm> copy() const = 0;
  // Returns the fixed instant at which the alarm fires, or absent for a relative alarm (or one
  // at a place).
  virtual std::optional<Instant> absoluteDate() const = 0;
  // Makes the alarm fire at `date`, in memory only; written by Store::saveReminder of the
  // reminder whose alarm list holds it (see Reminder::setAlarms).
  virtual void setAbsoluteDate(Instant date) = 0;
};

// Anything the store finds by item identifier: a reminder, or an item of another kind (an
// event). The helper tells them apart with dynamic_cast to Reminder.
class CalendarItem {
 public:
  virtual ~CalendarItem() = default;
};

// A reminder. The getters read the object as it is in memory, with the setters' changes; the
// setters change it in memory only, and Store::saveReminder writes them. None of them fails.
class Reminder : public CalendarItem {
 public:
  // Returns the store's identifier of the reminder, the text --id accepts and
  // Store::calendarItemWithIdentifier finds it by; absent when the store gives none.
  virtual OptText calendarItemIdentifier() const = 0;
  // Returns the title, or absent.
  virtual OptText title() const = 0;
  // Returns the list that holds the reminder, or null.
  virtual std::shared_ptr<ReminderList> calendar() const = 0;
  // Returns whether the reminder is completed.
  virtual bool isCompleted() const = 0;
  // Sets the completed flag. true also sets the completion date to the current instant (even
  // when the reminder was completed already); false clears it.
  virtual void setCompleted(bool completed) = 0;
  // Returns the instant the reminder was completed, or absent (always absent when it is not
  // completed after setCompleted(false); a store may hold a completed reminder without one).
  virtual std::optional<Instant> completionDate() const = 0;
  // Returns the due date as the store keeps it (its fields, calendar and time zone), or absent.
  virtual std::optional<DateComponents> dueDateComponents() const = 0;
  // Replaces the due date; absent removes it.
  virtual void setDueDateComponents(std::optional<DateComponents> due) = 0;
  // Returns the start date as the store keeps it, or absent.
  virtual std::optional<DateComponents> startDateComponents() const = 0;
  // Replaces the start date; absent removes it.
  virtual void setStartDateComponents(std::optional<DateComponents> start) = 0;
  // Returns the reminder's alarms in order, shared with the reminder (change a copy, then
  // setAlarms); absent when the store reports none at all.
  virtual std::optional<std::vector<std::shared_ptr<Alarm>>> alarms() const = 0;
  // Replaces the alarm list whole; the reminder then shares the given alarms.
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

  // Whether a reminder in this state is one the predicate asks for, the one test of every store
  // and command. kCompleted: a completed reminder whose completion instant lies in [start, end];
  // without bounds any completed one, with or without a completion instant. kIncomplete: one
  // neither completed nor cancelled (a cancelled to-do is no longer open, though it was never
  // completed: task managers hide it from their open tasks) whose due instant lies in
  // [start, end]; without bounds any such one. Instants are compared exactly, to the
  // microsecond. `dueInstant()`, giving a std::optional<Instant>, is called only when there
  // are bounds on the due.
  template <class DueInstant>
  bool matches(bool completed, bool cancelled, const std::optional<Instant>& completion,
               DueInstant dueInstant) const {
    if (kind == Kind::kCompleted) {
      if (!completed) return false;
      if (!start && !end) return true;
      return completion && within(*completion);
    }
    if (completed || cancelled) return false;
    if (!start && !end) return true;
    const std::optional<Instant> due = dueInstant();
    return due && within(*due);
  }

  // Whether `t` lies in [start, end], an absent bound being open.
  bool within(Instant t) const { return (!start || t >= *start) && (!end || t <= *end); }
};

// Which answer records a store is asked to encode itself (see answer/records.h).
enum class RecordKind { kOpen, kCompleted };

// The answer records of a query that a store encoded itself, handed out in the order the fetch
// would deliver the reminders. Owned by the caller of the query; its records by the stream.
class RecordStream {
 public:
  virtual ~RecordStream() = default;
  // Sets `record` to the next encoded record (the stream's bytes, valid until the next call or
  // the stream's end) and returns true, or returns false after the last.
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

// The one store instance of a run, made by Platform::makeStore and owned by the helper.
//
// The synchronous calls take an error slot that starts empty. On success (the store was read,
// whether or not it held what was asked for) the slot stays empty. On failure (the store could
// not be read) the call sets it, and its result is then to be ignored.
class Store {
 public:
  virtual ~Store() = default;

  // Asks the user for full access to reminders (systems that count as macOS 14 or later) and
  // returns at once. On success calls `completion` exactly once, on a thread other than the
  // caller's, with whether access was granted and an error that may be absent (a refusal is not
  // a failure; an error with `timedOut` set says the store did not answer in time, which the
  // helper answers as the request's timeout). On failure (the request cannot be sent at all) sets
  // `error` and never calls `completion`.
  virtual void requestFullAccessToReminders(RequestCompletion completion,
                                            std::optional<StoreError>& error) = 0;
  // Asks the user for access to the given entity type (older systems). As above.
  virtual void requestAccessToEntityType(int64_t entityType, RequestCompletion completion,
                                         std::optional<StoreError>& error) = 0;

  // Returns every list that can hold the entity type, in no particular order; absent or empty
  // when there is none. On failure sets `error`.
  virtual std::optional<ListArray> calendarsForEntityType(int64_t entityType,
                                                          std::optional<StoreError>& error) = 0;
  // Returns the list whose identifier is `identifier` (matched exactly), or null when there is
  // none. On failure sets `error`.
  virtual std::shared_ptr<ReminderList> calendarWithIdentifier(
      const Text& identifier, std::optional<StoreError>& error) = 0;
  // Returns the item whose identifier is `identifier` (matched exactly), a reminder or an item
  // of another kind, or null when there is none. On failure (the store, or that item, could
  // not be read) sets `error`.
  virtual std::shared_ptr<CalendarItem> calendarItemWithIdentifier(
      const Text& identifier, std::optional<StoreError>& error) = 0;

  // Starts the query and returns. Calls `completion` exactly once: on success with the
  // matching reminders (or none: absent and empty mean the same) and no error; on failure (the
  // store could not be read, rather than held nothing) with none and an error. It is called on
  // a thread other than the caller's, or before returning when the store can start no thread
  // for it. The fetch cannot be cancelled.
  virtual void fetchRemindersMatchingPredicate(const ReminderPredicate& predicate,
                                               FetchCompletion completion) = 0;

  // Optional, for stores that can encode the answer's records faster than the helper can from
  // reminder objects. Like fetchRemindersMatchingPredicate, but `completion` gets the records
  // of kind `kind` (see answer/records.h) for the matching reminders, byte for byte what the
  // helper would encode from the reminders that fetch delivers and in the same order (null and
  // an error on failure). Returns true when the query was started; false (the default) when the
  // store does not offer this, without calling `completion`.
  virtual bool fetchRecordsMatchingPredicate(const ReminderPredicate& predicate, RecordKind kind,
                                             RecordsCompletion completion) {
    (void)predicate, (void)kind, (void)completion;
    return false;
  }

  // Writes the changes made to `reminder` (an object this store made) to the store, committed
  // at once when `commit` is true. Returns true when saved. On failure (the list or reminder is
  // gone or read-only, or the write failed) returns false, leaves the stored reminder as it was
  // and may set `error` with the store's description.
  virtual bool saveReminder(Reminder& reminder, bool commit, std::optional<StoreError>& error) = 0;
};

// What needs no store instance. Each backend offers a factory of its own platform.
class Platform {
 public:
  virtual ~Platform() = default;
  // Returns the status integer of the helper's access to the entity type (kStatus*; other
  // values occur). Never fails: a status that cannot be read is reported as one that denies,
  // one whose question the store did not answer in time as kStatusNoAnswer.
  virtual int64_t authorizationStatusForEntityType(int64_t entityType) = 0;
  // Returns whether the system counts as macOS 14.0 or later, which picks the access request.
  virtual bool isMacOS14OrLater() = 0;
  // Makes the run's one store instance, owned by the caller; null when the store cannot be
  // made (the framework gave none), which every command that needs one answers as "failed".
  virtual std::unique_ptr<Store> makeStore() = 0;
};

}  // namespace reminders
