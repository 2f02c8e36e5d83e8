#include "support/fake_store.h"

#include <unistd.h>

#include <any>
#include <thread>

#include "text/utf.h"

namespace reminders::testing {
namespace {

Json text(const OptText& t) { return t ? Json(encodeUtf8Lossless(*t)) : Json(nullptr); }

Json instant(const std::optional<Instant>& i) {
  return i ? Json(i->time_since_epoch().count()) : Json(nullptr);
}

Json listIds(const std::optional<ListArray>& lists) {
  if (!lists) return nullptr;
  Json ids = Json::array();
  for (const auto& l : *lists) ids.push_back(text(l->calendarIdentifier()));
  return ids;
}

template <class F>
void deliver(const Delivery& when, F call) {
  if (!when.delay) return;  // never
  std::thread([delay = *when.delay, call = std::move(call)] {
    std::this_thread::sleep_for(delay);
    call();
  }).detach();
}

class Records final : public RecordStream {
 public:
  explicit Records(std::vector<std::string> records) : records_(std::move(records)) {}
  bool next(std::string_view& record) override {
    if (next_ == records_.size()) return false;
    record = records_[next_++];
    return true;
  }

 private:
  std::vector<std::string> records_;
  size_t next_ = 0;
};

class FakeStore final : public Store {
 public:
  explicit FakeStore(FakePlatform& platform) : p_(platform) {}

  void requestFullAccessToReminders(RequestCompletion completion,
                                    std::optional<StoreError>& error) override {
    p_.record({{"event", "request"}, {"kind", "full"}});
    respond(std::move(completion), error);
  }
  void requestAccessToEntityType(int64_t entityType, RequestCompletion completion,
                                 std::optional<StoreError>& error) override {
    p_.record({{"event", "request"}, {"kind", "entityType"}, {"entityType", entityType}});
    respond(std::move(completion), error);
  }

  std::optional<ListArray> calendarsForEntityType(int64_t entityType,
                                                  std::optional<StoreError>& error) override {
    p_.record({{"event", "calendars"}, {"entityType", entityType}});
    if (p_.lookupError) {
      error = p_.lookupError;
      return std::nullopt;
    }
    if (p_.listsAbsent) return std::nullopt;
    return ListArray(p_.lists.begin(), p_.lists.end());
  }

  std::shared_ptr<ReminderList> calendarWithIdentifier(const Text& id,
                                                       std::optional<StoreError>& error) override {
    p_.record({{"event", "calendarWithIdentifier"}, {"id", text(id)}});
    if (p_.lookupError) {
      error = p_.lookupError;
      return nullptr;
    }
    for (const auto& l : p_.lists) {
      if (l->id_ == id) return l;
    }
    return nullptr;
  }

  std::shared_ptr<CalendarItem> calendarItemWithIdentifier(
      const Text& id, std::optional<StoreError>& error) override {
    p_.record({{"event", "calendarItemWithIdentifier"}, {"id", text(id)}});
    if (p_.lookupError) {
      error = p_.lookupError;
      return nullptr;
    }
    const auto it = p_.items.find(id);
    return it == p_.items.end() ? nullptr : it->second;
  }

  void fetchRemindersMatchingPredicate(const ReminderPredicate& predicate,
                                       FetchCompletion completion) override {
    p_.record({{"event", "fetch"},
               {"kind",
                predicate.kind == ReminderPredicate::Kind::kCompleted ? "completed" : "incomplete"},
               {"start", instant(predicate.start)},
               {"end", instant(predicate.end)},
               {"calendars", listIds(predicate.calendars)}});
    if (!p_.fetchDelivery.delay) pending_.push_back(completion);
    deliver(p_.fetchDelivery, [completion, result = p_.fetchResult, error = p_.fetchError] {
      completion(result, error);
    });
  }

  bool fetchRecordsMatchingPredicate(const ReminderPredicate& predicate, RecordKind kind,
                                     RecordsCompletion completion) override {
    if (!p_.encodedRecords) return false;
    p_.record({{"event", "fetchRecords"},
               {"kind",
                predicate.kind == ReminderPredicate::Kind::kCompleted ? "completed" : "incomplete"},
               {"records", kind == RecordKind::kCompleted ? "completed" : "open"},
               {"start", instant(predicate.start)},
               {"end", instant(predicate.end)},
               {"calendars", listIds(predicate.calendars)}});
    if (!p_.fetchDelivery.delay) pending_.push_back(completion);
    deliver(p_.fetchDelivery, [completion, records = *p_.encodedRecords, error = p_.fetchError] {
      completion(records && !error ? std::make_unique<Records>(*records) : nullptr, error);
    });
    return true;
  }

  bool saveReminder(Reminder& reminder, bool commit, std::optional<StoreError>& error) override {
    const auto* fake = dynamic_cast<const FakeReminder*>(&reminder);
    p_.record({{"event", "save"},
               {"commit", commit},
               {"reminder", fake ? reminderJson(*fake) : Json(nullptr)}});
    if (p_.saveSucceeds) return true;
    error = p_.saveError;
    return false;
  }

 private:
  void respond(RequestCompletion completion, std::optional<StoreError>& error) {
    if (p_.requestNotSent) {
      error = p_.requestNotSent;
      return;
    }
    if (!p_.requestDelivery.delay) pending_.push_back(completion);
    deliver(p_.requestDelivery, [this, completion] {
      if (p_.statusAfterRequest) p_.status = *p_.statusAfterRequest;
      completion(p_.requestGrants, p_.requestError);
    });
  }

  FakePlatform& p_;
  // Completions that never run are kept alive, as a real store would keep them.
  std::vector<std::any> pending_;
};

}  // namespace

std::shared_ptr<Alarm> FakeAlarm::copy() const {
  auto c = std::make_shared<FakeAlarm>(*this);
  c->isCopy_ = true;
  return c;
}

std::shared_ptr<FakeList> FakePlatform::addList(OptText id, OptText title, OptText source) {
  lists.push_back(std::make_shared<FakeList>(id, title, source));
  return lists.back();
}

std::shared_ptr<FakeReminder> FakePlatform::addReminder(OptText id, OptText title,
                                                        std::shared_ptr<FakeList> list) {
  auto r = std::make_shared<FakeReminder>(id, title, std::move(list));
  if (id) items[*id] = r;
  return r;
}

int64_t FakePlatform::authorizationStatusForEntityType(int64_t entityType) {
  record({{"event", "status"}, {"entityType", entityType}});
  return status;
}

std::unique_ptr<Store> FakePlatform::makeStore() {
  record({{"event", "storeCreated"}});
  return std::make_unique<FakeStore>(*this);
}

void FakePlatform::record(const Json& line) const {
  if (recordFd < 0) return;
  const std::string bytes = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // One write per record: O_APPEND keeps lines whole even when threads record at once.
  (void)!::write(recordFd, bytes.data(), bytes.size());
}

Json componentsJson(const std::optional<DateComponents>& c) {
  if (!c) return nullptr;
  Json j = Json::object();
  const auto field = [&](const char* key, int64_t v) {
    if (isDefined(v)) j[key] = v;
  };
  field("year", c->year);
  field("month", c->month);
  field("day", c->day);
  field("hour", c->hour);
  field("minute", c->minute);
  field("second", c->second);
  if (c->timeZone) j["timeZone"] = *c->timeZone;
  if (c->calendar) j["calendar"] = *c->calendar;
  return j;
}

Json reminderJson(const FakeReminder& r) {
  Json alarms = nullptr;
  if (r.alarms_) {
    alarms = Json::array();
    for (const auto& a : *r.alarms_) {
      const auto* fa = dynamic_cast<const FakeAlarm*>(a.get());
      alarms.push_back({{"date", instant(a->absoluteDate())},
                        {"origin", fa ? fa->origin_ : -1},
                        {"copy", fa && fa->isCopy_}});
    }
  }
  return {{"id", text(r.id_)},
          {"completed", r.completed_},
          {"due", componentsJson(r.due_)},
          {"start", componentsJson(r.start_)},
          {"alarms", alarms},
          {"alarmsReplaced", r.alarmsReplaced_}};
}

}  // namespace reminders::testing
