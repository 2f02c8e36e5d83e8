#include "store/eds/query.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "answer/records.h"
#include "store/eds/ical_values.h"
#include "store/eds/identifiers.h"
#include "store/thread_start.h"
#include "time/gregorian.h"

namespace reminders::eds {
namespace {

// The iCalendar form of an instant for EDS's queries, cut to the second.
std::string queryTime(Instant at) {
  const int64_t seconds = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
  const icaltimetype t = utcTime(seconds);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// EDS tests each component of its results against the query by itself, a series' exceptions
// apart from their task; but the state a repeating task shows may be that of the exception for
// its current occurrence (see showCurrent). So the query takes every component of a series
// (has-recurrences? holds for a task with a rule or RDATE and for an exception), and matches()
// decides on the task with its exception. Tasks that do not repeat are chosen by EDS alone.
std::string querySexp(const ReminderPredicate& p) {
  std::string q = "(not (is-completed?))";
  if (p.kind != ReminderPredicate::Kind::kIncomplete) {
    q = "(is-completed?)";
    // A completion at the start itself is in: "completed before" the start's whole second is
    // out, and the fraction below it is the caller's to compare.
    if (p.start) {
      q = "(and " + q + " (not (completed-before? (make-time \"" + queryTime(*p.start) + "\"))))";
    }
  }
  return "(or " + q + " (has-recurrences?))";
}

// An exception is no task of its own: it is read with its task.
bool matches(const ReminderPredicate& p, const TaskFields& f) {
  return !f.detached && p.matches(f.completed, f.cancelled, f.completion, [&] {
    return f.due ? GregorianCalendar().dateFromComponents(*f.due) : std::nullopt;
  });
}

struct Record {
  std::string id;    // for the order
  std::string json;  // the encoded record
};

class Records final : public RecordStream {
 public:
  bool next(std::string_view& record) override {
    if (next_ >= records.size()) return false;
    record = records[next_++].json;
    return true;
  }
  std::vector<Record> records;

 private:
  size_t next_ = 0;
};

// Adds to `tasks` those of the UIDs of `exceptions` that it lacks, fetched into `fetched`; fails
// when EDS does not answer in time or fails for another reason than the task being gone.
Outcome fetchTasksOf(
    const Libecal& lib, ECalClient* client,
    const std::unordered_map<std::string_view, std::vector<icalcomponent*>>& exceptions,
    std::vector<icalcomponent*>& tasks, std::vector<OwnComponent>& fetched) {
  std::set<std::string_view> present;
  for (icalcomponent* todo : tasks) {
    if (const char* uid = icalcomponent_get_uid(todo)) present.insert(uid);
  }
  for (const auto& [uid, unused] : exceptions) {
    if (present.count(uid) != 0) continue;
    std::vector<OwnComponent> found;
    const CallResult call = todosForUid(lib, client, std::string(uid), found);
    if (!call.done()) {
      if (call.failedWith(lib.calClientErrorQuark(), E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) continue;
      return failureOf(lib, call);
    }
    for (OwnComponent& t : found) {
      if (isException(t.get())) continue;
      tasks.push_back(t.get());
      fetched.push_back(std::move(t));
      break;
    }
  }
  return Outcome();
}

// The tasks of `list` that EDS gives for `sexp` and that match `predicate`, into `out`. With
// `leaveOutUnopened`, a list that cannot be opened for itself has none.
Outcome queryList(const std::shared_ptr<Session>& session, const std::shared_ptr<EdsList>& list,
                  const ReminderPredicate& predicate, const std::string& sexp,
                  bool leaveOutUnopened, std::vector<Found>& out) {
  if (const Outcome& opened = list->opened(); !opened.ok()) {
    return !leaveOutUnopened || list->storeFailed() ? opened : Outcome();
  }
  ECalClient* client = list->client();
  const Libecal& lib = *session->lib;
  GSList* components = nullptr;
  const CallResult call = callWithin(kQueryBound, [&](GCancellable* cancellable, GError** e) {
    return lib.calClientGetObjectListSync(client, sexp.c_str(), &components, cancellable, e);
  });
  if (!call.done()) return failureOf(lib, call);
  const ZoneResolver zones = list->zones();
  // A series' exceptions come as components of their own under its UID: they are paired with
  // their task within the results, by UID, and only a task that has some is compared with them.
  std::vector<icalcomponent*> tasks;
  std::unordered_map<std::string_view, std::vector<icalcomponent*>> exceptions;
  for (GSList* c = components; c != nullptr; c = c->next) {
    icalcomponent* todo = native(lib, static_cast<ICalComponent*>(c->data));
    if (todo == nullptr || icalcomponent_isa(todo) != ICAL_VTODO_COMPONENT) continue;
    if (!isException(todo)) {
      tasks.push_back(todo);
    } else if (const char* uid = icalcomponent_get_uid(todo)) {
      exceptions[uid].push_back(todo);
    }
  }
  // A task without a rule comes only when its own state passes EDS's test, yet it shows the
  // state of its exception for its occurrence, which comes by itself: such a task is fetched
  // for its exception.
  std::vector<OwnComponent> fetched;
  if (!exceptions.empty()) {
    if (Outcome all = fetchTasksOf(lib, client, exceptions, tasks, fetched); !all.ok()) {
      g_slist_free_full(components, g_object_unref);
      return all;
    }
  }
  for (icalcomponent* todo : tasks) {
    TaskFields fields = readTask(todo, zones);
    if (!exceptions.empty()) {
      const auto own = exceptions.find(fields.uid);
      if (own != exceptions.end()) {
        showCurrent(todo, own->second, zones, session->zones.texts(), fields);
      }
    }
    if (!matches(predicate, fields)) continue;
    std::string id = taskIdentifier(list->uid(), fields.uid);
    out.push_back({list, std::move(fields), std::move(id)});
  }
  g_slist_free_full(components, g_object_unref);
  return Outcome();
}

}  // namespace

Outcome query(const std::shared_ptr<Session>& session, const ReminderPredicate& predicate,
              std::vector<Found>& all) {
  std::vector<std::shared_ptr<EdsList>> lists;
  if (!predicate.calendars) {
    if (Outcome listed = allLists(session, lists); !listed.ok()) return listed;
  } else {
    std::set<std::string> seen;
    for (const auto& l : *predicate.calendars) {
      auto eds = std::dynamic_pointer_cast<EdsList>(l);
      if (eds && seen.insert(eds->uid()).second) lists.push_back(std::move(eds));
    }
    if (!lists.empty()) {
      if (Outcome made = ready(*session); !made.ok()) return made;
    }
  }
  const std::string sexp = querySexp(predicate);
  std::vector<std::vector<Found>> found(lists.size());
  std::vector<Outcome> outcomes(lists.size());
  // A question of all lists leaves out a list EDS cannot open for itself (a damaged file, a
  // backend that is not installed), as the local store leaves out what it cannot read: one
  // such list does not hide every other. Named, it fails the question.
  const bool leaveOutUnopened = !predicate.calendars;
  forEach(lists.size(), [&](size_t i) {
    outcomes[i] = queryList(session, lists[i], predicate, sexp, leaveOutUnopened, found[i]);
  });
  for (const Outcome& o : outcomes) {
    if (!o.ok()) return o;
  }
  // Sorted by pointer, then moved once into place: a task's fields are too large to be moved
  // about by the sort itself.
  std::vector<Found*> order;
  for (auto& part : found) {
    for (Found& f : part) order.push_back(&f);
  }
  std::sort(order.begin(), order.end(),
            [](const Found* a, const Found* b) { return a->id < b->id; });
  all.clear();
  all.reserve(order.size());
  for (Found* f : order) all.push_back(std::move(*f));
  return Outcome();
}

std::unique_ptr<RecordStream> recordsOf(std::vector<Found> found, RecordKind kind) {
  auto stream = std::make_unique<Records>();
  stream->records.reserve(found.size());
  for (Found& f : found) {
    // A completed task without a completion date has no completed record.
    if (kind == RecordKind::kCompleted && !f.fields.completion) continue;
    Record& r = stream->records.emplace_back();
    r.id = std::move(f.id);
    const std::string_view name = std::string_view(r.id).substr(f.list->uid().size() + 1);
    const std::optional<std::string_view> title =
        f.fields.summary ? std::optional<std::string_view>(*f.fields.summary) : std::nullopt;
    if (kind == RecordKind::kOpen) {
      appendOpenRecord(r.json, f.list->uid(), name, title, f.fields.due);
    } else {
      appendCompletedRecord(r.json, f.list->uid(), name, title, *f.fields.completion);
    }
  }
  return stream;
}

}  // namespace reminders::eds
