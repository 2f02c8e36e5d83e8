// The store seam over EventKit. The adapter converts values and calls the framework; every rule
// of the helper lives in the portable core.
//
// Memory: manual retain and release (no ARC), so the same sources build on systems whose
// Objective-C runtime has none. Each wrapper holds one reference to its object and one to the
// event store that made it, and gives both up when destroyed, the object first: the framework
// wants its objects released before their store. Every entry from C++ runs inside its own
// autorelease pool and catches any Objective-C exception, so none reaches the core.
#import <EventKit/EventKit.h>
#import <Foundation/Foundation.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "store/eventkit/conversions.h"
#include "store/eventkit/eventkit_store.h"
#include "store/store.h"

namespace reminders {
namespace {

using eventkit::components;
using eventkit::instant;
using eventkit::nsComponents;
using eventkit::nsDate;
using eventkit::nsString;
using eventkit::optText;
using eventkit::storeError;

// One owned reference to an Objective-C object.
template <class T>
class Retained {
 public:
  Retained() = default;
  // Takes a new reference to `object`.
  static Retained retain(T object) { return Retained([object retain]); }
  // Takes over the reference the caller owns (from alloc, new or copy).
  static Retained adopt(T object) { return Retained(object); }
  Retained(const Retained& other) : object_([other.object_ retain]) {}
  Retained& operator=(const Retained& other) {
    Retained copy(other);
    std::swap(object_, copy.object_);
    return *this;
  }
  // In a pool of its own: the last release may run the object's dealloc, which may autorelease.
  ~Retained() {
    @autoreleasepool {
      [object_ release];
    }
  }
  T get() const { return object_; }

 private:
  explicit Retained(T object) : object_(object) {}
  T object_ = nil;
};

// Runs `body` in a pool of its own; an Objective-C exception gives `otherwise` instead.
template <class R, class Body>
R guarded(R otherwise, Body&& body) {
  @try {
    @autoreleasepool {
      return body();
    }
  } @catch (id) {
    return otherwise;
  }
}

// As above for a body without a result; returns false when it raised.
template <class Body>
bool guardedDo(Body&& body) {
  return guarded(false, [&] {
    body();
    return true;
  });
}

using StoreRef = Retained<EKEventStore*>;

class EventKitList final : public ReminderList {
 public:
  EventKitList(EKCalendar* calendar, StoreRef store)
      : store_(std::move(store)), calendar_(Retained<EKCalendar*>::retain(calendar)) {}
  EKCalendar* object() const { return calendar_.get(); }

  OptText calendarIdentifier() const override {
    return guarded(OptText(), [&] { return optText([calendar_.get() calendarIdentifier]); });
  }
  OptText title() const override {
    return guarded(OptText(), [&] { return optText([calendar_.get() title]); });
  }
  OptText sourceTitle() const override {
    return guarded(OptText(), [&] { return optText([[calendar_.get() source] title]); });
  }
  bool allowsContentModifications() const override {
    return guarded(false, [&] { return [calendar_.get() allowsContentModifications] != NO; });
  }
  uint64_t allowedEntityTypes() const override {
    return guarded(uint64_t{0},
                   [&] { return static_cast<uint64_t>([calendar_.get() allowedEntityTypes]); });
  }

 private:
  // Declared before the object, so destroyed after it.
  StoreRef store_;
  Retained<EKCalendar*> calendar_;
};

std::shared_ptr<ReminderList> listOf(EKCalendar* calendar, const StoreRef& store) {
  if (calendar == nil) return nullptr;
  return std::make_shared<EventKitList>(calendar, store);
}

class EventKitAlarm final : public Alarm {
 public:
  EventKitAlarm(Retained<EKAlarm*> alarm, StoreRef store)
      : store_(std::move(store)), alarm_(std::move(alarm)) {}
  EKAlarm* object() const { return alarm_.get(); }
  // False once the framework refused a change, or the copy this wrapper holds was not made.
  bool usable() const { return usable_ && alarm_.get() != nil; }

  std::shared_ptr<Alarm> copy() const override {
    Retained<EKAlarm*> copied = guarded(
        Retained<EKAlarm*>(), [&] { return Retained<EKAlarm*>::adopt([alarm_.get() copy]); });
    return std::make_shared<EventKitAlarm>(std::move(copied), store_);
  }
  std::optional<Instant> absoluteDate() const override {
    return guarded(std::optional<Instant>(), [&] { return instant([alarm_.get() absoluteDate]); });
  }
  void setAbsoluteDate(Instant date) override {
    if (!guardedDo([&] { [alarm_.get() setAbsoluteDate:nsDate(date)]; })) usable_ = false;
  }

 private:
  StoreRef store_;
  Retained<EKAlarm*> alarm_;
  bool usable_ = true;
};

// An item the store found that is not a reminder.
class EventKitOtherItem final : public CalendarItem {};

class EventKitReminder final : public Reminder {
 public:
  EventKitReminder(EKReminder* reminder, StoreRef store)
      : store_(std::move(store)), reminder_(Retained<EKReminder*>::retain(reminder)) {}
  EKReminder* object() const { return reminder_.get(); }
  // False once the framework refused one of the changes made in memory: saving would then
  // write a different change than the one asked for.
  bool changesAccepted() const { return changesAccepted_; }

  OptText calendarItemIdentifier() const override {
    return guarded(OptText(), [&] { return optText([reminder_.get() calendarItemIdentifier]); });
  }
  OptText title() const override {
    return guarded(OptText(), [&] { return optText([reminder_.get() title]); });
  }
  std::shared_ptr<ReminderList> calendar() const override {
    return guarded(std::shared_ptr<ReminderList>(),
                   [&] { return listOf([reminder_.get() calendar], store_); });
  }
  bool isCompleted() const override {
    return guarded(false, [&] { return [reminder_.get() isCompleted] != NO; });
  }
  // EventKit sets the completion date to now when completing and clears it when reopening.
  void setCompleted(bool completed) override {
    change([&] { [reminder_.get() setCompleted:completed ? YES : NO]; });
  }
  std::optional<Instant> completionDate() const override {
    return guarded(std::optional<Instant>(),
                   [&] { return instant([reminder_.get() completionDate]); });
  }
  std::optional<DateComponents> dueDateComponents() const override {
    return guarded(std::optional<DateComponents>(),
                   [&] { return optionalComponents([reminder_.get() dueDateComponents]); });
  }
  void setDueDateComponents(std::optional<DateComponents> due) override {
    change([&] { [reminder_.get() setDueDateComponents:due ? nsComponents(*due) : nil]; });
  }
  std::optional<DateComponents> startDateComponents() const override {
    return guarded(std::optional<DateComponents>(),
                   [&] { return optionalComponents([reminder_.get() startDateComponents]); });
  }
  void setStartDateComponents(std::optional<DateComponents> start) override {
    change([&] { [reminder_.get() setStartDateComponents:start ? nsComponents(*start) : nil]; });
  }
  std::optional<std::vector<std::shared_ptr<Alarm>>> alarms() const override {
    using Alarms = std::optional<std::vector<std::shared_ptr<Alarm>>>;
    return guarded(Alarms(), [&]() -> Alarms {
      NSArray* alarms = [reminder_.get() alarms];
      if (alarms == nil) return std::nullopt;
      std::vector<std::shared_ptr<Alarm>> found;
      for (id alarm in alarms) {
        found.push_back(std::make_shared<EventKitAlarm>(Retained<EKAlarm*>::retain(alarm), store_));
      }
      return found;
    });
  }
  void setAlarms(std::vector<std::shared_ptr<Alarm>> alarms) override {
    change([&] {
      // Autoreleased, so a raise while it is built or handed over leaks nothing.
      NSMutableArray* objects = [NSMutableArray arrayWithCapacity:alarms.size()];
      for (const auto& alarm : alarms) {
        const auto* ours = dynamic_cast<const EventKitAlarm*>(alarm.get());
        // An alarm not made here, or one whose change was refused, cannot be saved as asked.
        if (ours == nullptr || !ours->usable()) {
          changesAccepted_ = false;
          return;
        }
        [objects addObject:ours->object()];
      }
      [reminder_.get() setAlarms:objects];
    });
  }

 private:
  static std::optional<DateComponents> optionalComponents(NSDateComponents* c) {
    if (c == nil) return std::nullopt;
    return components(c);
  }
  template <class Body>
  void change(Body&& body) {
    if (!guardedDo(body)) changesAccepted_ = false;
  }

  StoreRef store_;
  Retained<EKReminder*> reminder_;
  bool changesAccepted_ = true;
};

// Calls `completion` with `arguments` on a thread of its own, for a request the framework
// could not take: the user was not asked, so nothing was granted. Where no thread can be
// started, sets `error` instead, so the request is reported as not sent rather than never
// answered.
template <class Completion, class... Args>
void answerElsewhere(Completion completion, std::optional<StoreError>& error, Args... arguments) {
  try {
    std::thread([completion = std::move(completion), arguments...] {
      completion(arguments...);
    }).detach();
  } catch (const std::system_error& e) {
    const std::string message = "Could not start the access request: " + e.code().message() + ".";
    error = StoreError{Text(message.begin(), message.end())};
  }
}

class EventKitStore final : public Store {
 public:
  explicit EventKitStore(Retained<EKEventStore*> store) : store_(std::move(store)) {}

  // The core picks the request by the system's version; the newer one is checked again where it
  // is called, so that a system or a framework without it never gets an unknown selector:
  // @available tests the running system (on systems other than macOS it always passes), and
  // respondsToSelector: the framework at hand. Without the newer request the older one asks.
  void requestFullAccessToReminders(RequestCompletion completion,
                                    std::optional<StoreError>& error) override {
    sendRequest(Request::kFullAccess, kEntityTypeReminder, std::move(completion), error);
  }

  void requestAccessToEntityType(int64_t entityType, RequestCompletion completion,
                                 std::optional<StoreError>& error) override {
    sendRequest(Request::kEntityType, entityType, std::move(completion), error);
  }

  // A lookup the framework raised on finds nothing: the framework gives no error to report.
  std::optional<ListArray> calendarsForEntityType(int64_t entityType,
                                                  std::optional<StoreError>&) override {
    return guarded(std::optional<ListArray>(), [&]() -> std::optional<ListArray> {
      NSArray* calendars =
          [store_.get() calendarsForEntityType:static_cast<EKEntityType>(entityType)];
      if (calendars == nil) return std::nullopt;
      ListArray lists;
      for (id calendar in calendars) lists.push_back(listOf(calendar, store_));
      return lists;
    });
  }

  std::shared_ptr<ReminderList> calendarWithIdentifier(const Text& identifier,
                                                       std::optional<StoreError>&) override {
    return guarded(std::shared_ptr<ReminderList>(), [&] {
      return listOf([store_.get() calendarWithIdentifier:nsString(identifier)], store_);
    });
  }

  std::shared_ptr<CalendarItem> calendarItemWithIdentifier(const Text& identifier,
                                                           std::optional<StoreError>&) override {
    return guarded(std::shared_ptr<CalendarItem>(), [&]() -> std::shared_ptr<CalendarItem> {
      EKCalendarItem* item = [store_.get() calendarItemWithIdentifier:nsString(identifier)];
      if (item == nil) return nullptr;
      if ([item isKindOfClass:[EKReminder class]]) {
        return std::make_shared<EventKitReminder>(static_cast<EKReminder*>(item), store_);
      }
      return std::make_shared<EventKitOtherItem>();
    });
  }

  // A fetch the framework raised on is never answered, so the caller's deadline reports it:
  // an empty answer would pass a failure off as "no reminders".
  void fetchRemindersMatchingPredicate(const ReminderPredicate& predicate,
                                       FetchCompletion completion) override {
    auto shared = std::make_shared<FetchCompletion>(std::move(completion));
    // The block keeps its own reference to the store, for the wrappers it makes.
    const StoreRef owner = store_;
    void (^routine)(NSArray*) = ^(NSArray* reminders) {
      answerFetch(*shared, owner, reminders);
    };
    guardedDo([&] {
      (void)[store_.get() fetchRemindersMatchingPredicate:nsPredicate(predicate)
                                               completion:routine];
    });
  }

  bool saveReminder(Reminder& reminder, bool commit, std::optional<StoreError>& error) override {
    auto* ours = dynamic_cast<EventKitReminder*>(&reminder);
    if (ours == nullptr || !ours->changesAccepted()) return false;
    return guarded(false, [&] {
      NSError* saveError = nil;
      if ([store_.get() saveReminder:ours->object() commit:commit ? YES : NO error:&saveError]) {
        return true;
      }
      error = storeError(saveError);
      return false;
    });
  }

 private:
  // Which access request is sent.
  enum class Request {
    // Full access to reminders where the framework has that request (macOS 14 and later), else
    // the older request for the entity type.
    kFullAccess,
    // The older request, for the entity type.
    kEntityType,
  };

  void sendRequest(Request request, int64_t entityType, RequestCompletion completion,
                   std::optional<StoreError>& error) {
    auto shared = std::make_shared<RequestCompletion>(std::move(completion));
    // Made here, not inside the guard's lambda, so that the block holds its own copy of `shared`
    // (a block captures a variable of reference type as a reference).
    void (^routine)(BOOL, NSError*) = ^(BOOL granted, NSError* error) {
      answerRequest(*shared, granted, error);
    };
    EKEventStore* store = store_.get();
    const bool sent =
        store != nil && guardedDo([&] {
          if (request == Request::kFullAccess) {
            if (@available(macOS 14.0, *)) {
              if ([store
                      respondsToSelector:@selector(requestFullAccessToRemindersWithCompletion:)]) {
                [store requestFullAccessToRemindersWithCompletion:routine];
                return;
              }
            }
          }
          [store requestAccessToEntityType:static_cast<EKEntityType>(entityType)
                                completion:routine];
        });
    if (!sent) answerElsewhere(*shared, error, false, std::optional<StoreError>());
  }

  static void answerRequest(const RequestCompletion& completion, BOOL granted, NSError* error) {
    const std::optional<StoreError> converted =
        guarded(std::optional<StoreError>(), [&] { return storeError(error); });
    completion(granted != NO, converted);
  }

  static void answerFetch(const FetchCompletion& completion, const StoreRef& store,
                          NSArray* reminders) {
    using Found = std::optional<ReminderArray>;
    Found found = guarded(Found(), [&]() -> Found {
      if (reminders == nil) return std::nullopt;
      ReminderArray wrapped;
      for (id reminder in reminders) {
        wrapped.push_back(std::make_shared<EventKitReminder>(reminder, store));
      }
      return wrapped;
    });
    completion(std::move(found), std::nullopt);
  }

  // Built from the value at fetch time; autoreleased.
  NSPredicate* nsPredicate(const ReminderPredicate& predicate) {
    NSDate* start = predicate.start ? nsDate(*predicate.start) : nil;
    NSDate* end = predicate.end ? nsDate(*predicate.end) : nil;
    NSMutableArray* calendars = nil;
    if (predicate.calendars) {
      calendars = [NSMutableArray arrayWithCapacity:predicate.calendars->size()];
      for (const auto& list : *predicate.calendars) {
        if (const auto* ours = dynamic_cast<const EventKitList*>(list.get())) {
          [calendars addObject:ours->object()];
        }
      }
    }
    if (predicate.kind == ReminderPredicate::Kind::kCompleted) {
      return [store_.get() predicateForCompletedRemindersWithCompletionDateStarting:start
                                                                             ending:end
                                                                          calendars:calendars];
    }
    return [store_.get() predicateForIncompleteRemindersWithDueDateStarting:start
                                                                     ending:end
                                                                  calendars:calendars];
  }

  StoreRef store_;
};

class EventKitPlatform final : public Platform {
 public:
  int64_t authorizationStatusForEntityType(int64_t entityType) override {
    return guarded(kStatusDenied, [&] {
      return static_cast<int64_t>(
          [EKEventStore authorizationStatusForEntityType:static_cast<EKEntityType>(entityType)]);
    });
  }

  bool isMacOS14OrLater() override {
    return guarded(false, [] {
      const NSOperatingSystemVersion macOS14 = {14, 0, 0};
      return [[NSProcessInfo processInfo] isOperatingSystemAtLeastVersion:macOS14] != NO;
    });
  }

  // A store the framework does not make (nil, or an exception) is none: every call on it would
  // find nothing or never complete.
  std::unique_ptr<Store> makeStore() override {
    Retained<EKEventStore*> store = guarded(Retained<EKEventStore*>(), [] {
      return Retained<EKEventStore*>::adopt([[EKEventStore alloc] init]);
    });
    if (store.get() == nil) return nullptr;
    return std::make_unique<EventKitStore>(std::move(store));
  }
};

}  // namespace

std::unique_ptr<Platform> makeEventKitPlatform() { return std::make_unique<EventKitPlatform>(); }

}  // namespace reminders
