#include "store/vdir/vdir_store.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "store/vdir/item_editor.h"
#include "store/vdir/item_reader.h"
#include "store/vdir/layout.h"
#include "store/vdir/recurrence.h"
#include "text/utf.h"

namespace reminders::vdir {
namespace {

// ThreadSanitizer models file descriptors per process: the same number in two threads' own
// tables would look to it like one descriptor used without synchronisation.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

constexpr uint64_t kEntityMaskEvent = 1u << 0;
constexpr size_t kMaxWorkers = 8;
constexpr size_t kFilesPerBatch = 64;

// A text decoded from the UTF-8 of a file; bytes that are not UTF-8 become U+FFFD, so one bad
// byte in a title does not hide the reminder.
Text lenientText(std::string_view bytes) {
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return Text(bytes.begin(), bytes.end());
  }
  if (auto strict = decodeUtf8(bytes)) return std::move(*strict);
  Text out;
  size_t i = 0;
  while (i < bytes.size()) {
    size_t len = 1;
    for (size_t n = 4; n >= 1; --n) {
      if (i + n <= bytes.size() && decodeUtf8(bytes.substr(i, n))) {
        len = n;
        break;
      }
    }
    const auto piece = decodeUtf8(bytes.substr(i, len));
    if (piece) {
      out += *piece;
    } else {
      out.push_back(u'\uFFFD');
    }
    i += len;
  }
  return out;
}

// Appends valid UTF-8 to a text. Identifiers and titles are mostly ASCII, which needs no
// decoding.
void appendText(Text& out, std::string_view utf8) {
  for (const char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out += decodeUtf8(utf8).value_or(Text());
      return;
    }
  }
  out.append(utf8.begin(), utf8.end());
}

Text text(std::string_view utf8) {
  Text out;
  appendText(out, utf8);
  return out;
}

Instant now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

StoreError storeError(const std::string& message) { return StoreError{text(message)}; }

std::string errnoText(int error) { return std::strerror(error); }

// A list of the store.
class VdirList final : public ReminderList {
 public:
  VdirList(std::string account, std::string list, std::string accountTitle, std::string title,
           bool readOnly, uint64_t entityTypes)
      : account_(std::move(account)),
        list_(std::move(list)),
        id_(account_ + "/" + list_),
        accountTitle_(std::move(accountTitle)),
        title_(std::move(title)),
        readOnly_(readOnly),
        entityTypes_(entityTypes) {}

  OptText calendarIdentifier() const override { return text(id_); }
  OptText title() const override { return text(title_); }
  OptText sourceTitle() const override { return text(accountTitle_); }
  bool allowsContentModifications() const override { return !readOnly_; }
  uint64_t allowedEntityTypes() const override { return entityTypes_; }

  const std::string& account() const { return account_; }
  const std::string& list() const { return list_; }
  const std::string& id() const { return id_; }

 private:
  std::string account_, list_, id_, accountTitle_, title_;
  bool readOnly_;
  uint64_t entityTypes_;
};

class VdirAlarm final : public Alarm {
 public:
  VdirAlarm(std::optional<Instant> date, size_t origin) : date_(date), origin_(origin) {}
  std::shared_ptr<Alarm> copy() const override { return std::make_shared<VdirAlarm>(*this); }
  std::optional<Instant> absoluteDate() const override { return date_; }
  void setAbsoluteDate(Instant date) override { date_ = date; }
  // The VALARM of the file this alarm stands for (its index in file order).
  size_t origin() const { return origin_; }

 private:
  std::optional<Instant> date_;
  size_t origin_;
};

class VdirEvent final : public CalendarItem {};

// Whether two sets of components name the same due or start as far as a file can tell.
bool sameDate(const std::optional<DateComponents>& a, const std::optional<DateComponents>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  auto seconds = [](const DateComponents& c) {
    return isDefined(c.hour) && !isDefined(c.second) ? 0 : c.second;
  };
  auto minutes = [](const DateComponents& c) {
    return isDefined(c.hour) && !isDefined(c.minute) ? 0 : c.minute;
  };
  return a->year == b->year && a->month == b->month && a->day == b->day && a->hour == b->hour &&
         minutes(*a) == minutes(*b) && seconds(*a) == seconds(*b) && a->timeZone == b->timeZone;
}

// A reminder as read from its file. What the file said is kept compactly (a query of a large
// store delivers many thousand at once); what the helper sets goes into `changes_`.
class VdirReminder final : public Reminder {
 public:
  VdirReminder(std::shared_ptr<VdirList> list, std::string_view name, const ReminderFields& fields)
      : list_(std::move(list)),
        nameSize_(static_cast<uint32_t>(name.size())),
        summarySize_(fields.summary ? static_cast<uint32_t>(fields.summary->size()) : 0),
        alarmCount_(static_cast<uint32_t>(fields.alarms.size())),
        hasSummary_(fields.summary.has_value()),
        completed_(fields.completed),
        hasDue_(fields.due.has_value()),
        hasStart_(fields.start.has_value()),
        completion_(fields.completion) {
    strings_ = std::make_unique<char[]>(nameSize_ + summarySize_);
    std::copy(name.begin(), name.end(), strings_.get());
    if (fields.summary)
      std::copy(fields.summary->begin(), fields.summary->end(), strings_.get() + nameSize_);
    if (hasDue_) due_ = *fields.due;
    if (hasStart_) start_ = *fields.start;
    if (alarmCount_ > 0) {
      alarms_ = std::make_unique<std::optional<Instant>[]>(alarmCount_);
      std::copy(fields.alarms.begin(), fields.alarms.end(), alarms_.get());
    }
  }

  OptText calendarItemIdentifier() const override {
    Text id;
    id.reserve(list_->id().size() + 1 + nameSize_);
    appendText(id, list_->id());
    id.push_back(u'/');
    appendText(id, name());
    return id;
  }
  OptText title() const override {
    if (!hasSummary_) return std::nullopt;
    return lenientText(std::string_view(strings_.get() + nameSize_, summarySize_));
  }
  std::shared_ptr<ReminderList> calendar() const override { return list_; }

  bool isCompleted() const override {
    return changes_ && changes_->completedSet ? changes_->completed : completed_;
  }
  void setCompleted(bool completed) override {
    Changes& c = changes();
    if (completed != isCompleted()) c.completion = completed ? std::optional(now()) : std::nullopt;
    c.completedSet = true;
    c.completed = completed;
  }
  std::optional<Instant> completionDate() const override {
    return changes_ && changes_->completedSet ? changes_->completion : completion_;
  }

  std::optional<DateComponents> dueDateComponents() const override {
    return changes_ && changes_->dueSet ? changes_->due : storedDue();
  }
  void setDueDateComponents(std::optional<DateComponents> due) override {
    changes().dueSet = true;
    changes().due = std::move(due);
  }
  std::optional<DateComponents> startDateComponents() const override {
    return changes_ && changes_->startSet ? changes_->start : storedStart();
  }
  void setStartDateComponents(std::optional<DateComponents> start) override {
    changes().startSet = true;
    changes().start = std::move(start);
  }

  std::optional<std::vector<std::shared_ptr<Alarm>>> alarms() const override {
    if (changes_ && changes_->alarms) return changes_->alarms;
    if (alarmCount_ == 0) return std::nullopt;
    // The alarm objects are made once, so a change to one of them is a change to the reminder.
    std::vector<std::shared_ptr<Alarm>> made;
    for (size_t i = 0; i < alarmCount_; ++i) {
      made.push_back(std::make_shared<VdirAlarm>(alarms_[i], i));
    }
    changes().alarms = made;
    return made;
  }
  void setAlarms(std::vector<std::shared_ptr<Alarm>> alarms) override {
    changes().alarms = std::move(alarms);
  }

  const std::shared_ptr<VdirList>& list() const { return list_; }
  std::string fileName() const { return std::string(name()) + ".ics"; }

  // What the helper changed since the file was read, as a change to the file; nothing (with
  // `error` set) when it changed something a file cannot take.
  std::optional<ItemChange> change(Instant at, std::string& error) const {
    ItemChange change;
    change.now = at;
    if (!changes_) return change;
    const Changes& c = *changes_;
    if (c.completedSet && c.completed != completed_) change.completed = c.completed;
    if (c.dueSet && !sameDate(c.due, storedDue())) {
      change.setDue = true;
      change.due = c.due;
    }
    if (c.startSet && !sameDate(c.start, storedStart())) {
      change.setStart = true;
      change.start = c.start;
    }
    if (c.alarms) {
      const auto& list = *c.alarms;
      bool same = list.size() == alarmCount_;
      for (size_t i = 0; same && i < list.size(); ++i) {
        const auto* alarm = dynamic_cast<const VdirAlarm*>(list[i].get());
        same = alarm != nullptr && alarm->origin() == i;
      }
      if (!same) {
        error =
            "The local store can only move the reminder's own alarms, not add, remove or "
            "reorder them.";
        return std::nullopt;
      }
      for (size_t i = 0; i < list.size(); ++i) {
        const auto date = list[i]->absoluteDate();
        if (date && date != alarms_[i]) change.alarmTriggers.emplace_back(i, *date);
      }
    }
    return change;
  }

  size_t storedAlarmCount() const { return alarmCount_; }
  std::string_view name() const { return std::string_view(strings_.get(), nameSize_); }

 private:
  struct Changes {
    bool completedSet = false;
    bool completed = false;
    std::optional<Instant> completion;
    bool dueSet = false;
    std::optional<DateComponents> due;
    bool startSet = false;
    std::optional<DateComponents> start;
    std::optional<std::vector<std::shared_ptr<Alarm>>> alarms;
  };

  Changes& changes() const {
    if (!changes_) changes_ = std::make_unique<Changes>();
    return *changes_;
  }
  std::optional<DateComponents> storedDue() const {
    if (!hasDue_) return std::nullopt;
    return toComponents(due_);
  }
  std::optional<DateComponents> storedStart() const {
    if (!hasStart_) return std::nullopt;
    return toComponents(start_);
  }

  std::shared_ptr<VdirList> list_;
  std::unique_ptr<char[]> strings_;  // the item's name, then its title
  uint32_t nameSize_, summarySize_, alarmCount_;
  bool hasSummary_, completed_, hasDue_, hasStart_;
  std::optional<Instant> completion_;
  StoredDate due_, start_;
  std::unique_ptr<std::optional<Instant>[]> alarms_;
  mutable std::unique_ptr<Changes> changes_;
};

bool ownerMayWrite(int dir) {
  struct stat st;
  return ::fstat(dir, &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

// Whether a list directory is a calendar of events: it holds an item and no reminder.
bool holdsOnlyEvents(int listDir) {
  const NameList names = itemsIn(listDir);
  std::string bytes;
  ReminderFields fields;
  bool anyEvent = false;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string file = std::string(names[i]) + ".ics";
    if (readFileAt(listDir, file.c_str(), bytes) != 0) continue;
    const ItemKind kind = readItem(bytes, fields);
    if (kind == ItemKind::kReminder) return false;
    anyEvent = anyEvent || kind == ItemKind::kEvent;
  }
  return anyEvent;
}

std::shared_ptr<VdirList> makeList(int accountDir, const std::string& account,
                                   const std::string& accountTitle, const std::string& list,
                                   bool classify) {
  const Fd dir = openDirectoryAt(accountDir, list);
  if (!dir.valid()) return nullptr;
  const bool events = classify && holdsOnlyEvents(dir.get());
  return std::make_shared<VdirList>(account, list, accountTitle, titleOf(dir.get(), list),
                                    !ownerMayWrite(dir.get()),
                                    events ? kEntityMaskEvent : kEntityMaskReminder);
}

// One reader per core the process may run on (taskset and cgroups included), within reason.
size_t workerCount() {
  cpu_set_t set;
  size_t cpus = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<size_t>(CPU_COUNT(&set));
  return std::clamp<size_t>(cpus, 1, kMaxWorkers);
}

bool matches(const ReminderPredicate& p, const ReminderFields& f) {
  if (p.kind == ReminderPredicate::Kind::kCompleted) {
    if (!f.completed) return false;
    if (!p.start && !p.end) return true;
    if (!f.completion) return false;
    return (!p.start || *f.completion >= *p.start) && (!p.end || *f.completion <= *p.end);
  }
  // A cancelled to-do is no longer open, though it was never completed: task managers hide it
  // from their open tasks, and so does this query.
  if (f.completed || f.cancelled) return false;
  if (!p.start && !p.end) return true;
  if (!f.due) return false;
  const auto due = toInstant(*f.due);
  return due && (!p.start || *due >= *p.start) && (!p.end || *due <= *p.end);
}

struct StoreState {
  VdirOptions options;
  std::mutex saveMutex;
};

// One list of a query.
struct QueryList {
  std::shared_ptr<VdirList> list;
  Fd dir;
};

// Item names handed from the thread that lists the directories to the threads that read the
// files, a few dozen at a time.
struct NameBatch {
  size_t list = 0;
  NameList names;
};

class BatchQueue {
 public:
  void push(NameBatch batch) {
    {
      std::lock_guard lock(mutex_);
      batches_.push_back(std::move(batch));
    }
    ready_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  // The next batch; nothing once the queue is closed and empty.
  std::optional<NameBatch> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !batches_.empty(); });
    if (batches_.empty()) return std::nullopt;
    NameBatch batch = std::move(batches_.front());
    batches_.pop_front();
    return batch;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<NameBatch> batches_;
  bool closed_ = false;
};

struct Found {
  size_t list;
  std::shared_ptr<VdirReminder> reminder;
};

// Runs a query: the lists' directories are listed on this thread while other threads read the
// files; the reminders are then put in identifier order.
ReminderArray runQuery(const StoreState& state, const ReminderPredicate& predicate) {
  if (!state.options.root) return {};
  const Fd root = openRoot(*state.options.root);
  if (!root.valid()) return {};

  std::vector<QueryList> lists;
  auto addList = [&](const std::string& account, const std::string& accountTitle, int accountDir,
                     const std::string& name) {
    auto list = makeList(accountDir, account, accountTitle, name, false);
    if (!list) return;
    Fd dir = openDirectoryAt(accountDir, name);
    if (dir.valid()) lists.push_back({std::move(list), std::move(dir)});
  };
  if (predicate.calendars) {
    std::vector<std::pair<std::string, std::string>> wanted;
    for (const auto& c : *predicate.calendars) {
      if (const auto* l = dynamic_cast<const VdirList*>(c.get())) {
        wanted.emplace_back(l->account(), l->list());
      }
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    for (const auto& [account, list] : wanted) {
      const Fd accountDir = openDirectoryAt(root.get(), account);
      if (accountDir.valid()) {
        addList(account, titleOf(accountDir.get(), account), accountDir.get(), list);
      }
    }
  } else {
    for (const std::string& account : directoriesIn(root.get(), true)) {
      const Fd accountDir = openDirectoryAt(root.get(), account);
      if (!accountDir.valid()) continue;
      const std::string accountTitle = titleOf(accountDir.get(), account);
      for (const std::string& list : directoriesIn(accountDir.get(), false)) {
        addList(account, accountTitle, accountDir.get(), list);
      }
    }
  }
  // Every item of a list shares the prefix "ACCOUNT/LIST/", and no such prefix is a prefix of
  // another, so ordering the lists by it and the items by name orders all identifiers.
  std::sort(lists.begin(), lists.end(), [](const QueryList& a, const QueryList& b) {
    return a.list->id() + "/" < b.list->id() + "/";
  });

  BatchQueue queue;
  const size_t workers = workerCount();
  std::vector<std::vector<Found>> found(workers);
  auto read = [&](std::vector<Found>& mine) {
    // A table of file descriptors of its own, so the readers' opens and closes do not contend
    // for one lock. The list directories stay open in the copy.
    if (!kThreadSanitizer) ::unshare(CLONE_FILES);
    FileBuffer buffer;
    std::string file;
    ReminderFields fields;
    while (auto batch = queue.pop()) {
      const QueryList& l = lists[batch->list];
      for (size_t i = 0; i < batch->names.size(); ++i) {
        const std::string_view name = batch->names[i];
        file.assign(name);
        file += ".ics";
        if (buffer.readAt(l.dir.get(), file.c_str(), true) != 0) continue;
        if (readItem(buffer.view(), fields) != ItemKind::kReminder) continue;
        if (!matches(predicate, fields)) continue;
        mine.push_back({batch->list, std::make_shared<VdirReminder>(l.list, name, fields)});
      }
      buffer.trim();
    }
  };
  std::vector<std::thread> readers;
  for (size_t i = 0; i < workers; ++i) readers.emplace_back(read, std::ref(found[i]));
  for (size_t i = 0; i < lists.size(); ++i) {
    NameBatch batch{i, {}};
    forEachItemName(lists[i].dir.get(), [&](std::string_view name) {
      batch.names.add(name);
      if (batch.names.size() == kFilesPerBatch) {
        queue.push(std::move(batch));
        batch = NameBatch{i, {}};
      }
    });
    if (batch.names.size() > 0) queue.push(std::move(batch));
  }
  queue.close();
  for (std::thread& t : readers) t.join();

  std::vector<Found> all;
  size_t total = 0;
  for (const auto& f : found) total += f.size();
  all.reserve(total);
  for (auto& f : found) {
    all.insert(all.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
    std::vector<Found>().swap(f);
  }
  std::sort(all.begin(), all.end(), [](const Found& a, const Found& b) {
    if (a.list != b.list) return a.list < b.list;
    return a.reminder->name() < b.reminder->name();
  });
  ReminderArray out;
  out.reserve(all.size());
  for (Found& f : all) out.push_back(std::move(f.reminder));
  return out;
}

// Creates `path` and its missing parents with mode 0700.
bool makeDirectories(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t statusOf(const std::optional<std::string>& root) {
  if (!root) return kStatusNotDetermined;
  struct stat st;
  if (::stat(root->c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? kStatusNotDetermined : kStatusDenied;
  }
  const bool usable = S_ISDIR(st.st_mode) && (st.st_mode & S_IRUSR) && (st.st_mode & S_IXUSR);
  return usable ? kStatusAuthorized : kStatusDenied;
}

class VdirStore final : public Store {
 public:
  explicit VdirStore(std::shared_ptr<StoreState> state) : state_(std::move(state)) {}

  void requestFullAccessToReminders(RequestCompletion completion) override {
    request(std::move(completion));
  }
  void requestAccessToEntityType(int64_t, RequestCompletion completion) override {
    request(std::move(completion));
  }

  std::optional<ListArray> calendarsForEntityType(int64_t entityType) override {
    ListArray out;
    if (entityType != kEntityTypeReminder || !state_->options.root) return out;
    const Fd root = openRoot(*state_->options.root);
    if (!root.valid()) return out;
    for (const std::string& account : directoriesIn(root.get(), true)) {
      const Fd accountDir = openDirectoryAt(root.get(), account);
      if (!accountDir.valid()) continue;
      const std::string accountTitle = titleOf(accountDir.get(), account);
      for (const std::string& name : directoriesIn(accountDir.get(), false)) {
        auto list = makeList(accountDir.get(), account, accountTitle, name, true);
        if (list && (list->allowedEntityTypes() & kEntityMaskReminder)) out.push_back(list);
      }
    }
    return out;
  }

  std::shared_ptr<ReminderList> calendarWithIdentifier(const Text& identifier) override {
    const auto path = listPath(identifier);
    if (!path || !state_->options.root) return nullptr;
    const Fd root = openRoot(*state_->options.root);
    const Fd accountDir = openDirectoryAt(root.get(), path->account);
    if (!accountDir.valid()) return nullptr;
    return makeList(accountDir.get(), path->account, titleOf(accountDir.get(), path->account),
                    path->list, true);
  }

  std::shared_ptr<CalendarItem> calendarItemWithIdentifier(const Text& identifier) override {
    const auto path = itemPath(identifier);
    if (!path || !state_->options.root) return nullptr;
    const Fd root = openRoot(*state_->options.root);
    const Fd accountDir = openDirectoryAt(root.get(), path->account);
    const Fd listDir = openDirectoryAt(accountDir.get(), path->list);
    if (!listDir.valid()) return nullptr;
    std::string bytes;
    const std::string file = path->name + ".ics";
    if (readFileAt(listDir.get(), file.c_str(), bytes) != 0) return nullptr;
    ReminderFields fields;
    const ItemKind kind = readItem(bytes, fields);
    if (kind == ItemKind::kEvent) return std::make_shared<VdirEvent>();
    if (kind != ItemKind::kReminder) return nullptr;
    auto list = std::make_shared<VdirList>(
        path->account, path->list, titleOf(accountDir.get(), path->account),
        titleOf(listDir.get(), path->list), !ownerMayWrite(listDir.get()), kEntityMaskReminder);
    return std::make_shared<VdirReminder>(std::move(list), path->name, fields);
  }

  void fetchRemindersMatchingPredicate(const ReminderPredicate& predicate,
                                       FetchCompletion completion) override {
    std::thread([state = state_, predicate, completion = std::move(completion)] {
      completion(runQuery(*state, predicate));
    }).detach();
  }

  bool saveReminder(Reminder& reminder, bool, std::optional<StoreError>& error) override {
    auto* r = dynamic_cast<VdirReminder*>(&reminder);
    if (r == nullptr) {
      error = storeError("That reminder does not belong to the local store.");
      return false;
    }
    std::lock_guard lock(state_->saveMutex);
    std::string message;
    if (save(*r, message)) return true;
    error = storeError(message);
    return false;
  }

 private:
  void request(RequestCompletion completion) {
    std::thread([state = state_, completion = std::move(completion)] {
      if (state->options.root && statusOf(state->options.root) == kStatusNotDetermined) {
        makeDirectories(*state->options.root);
      }
      completion(statusOf(state->options.root) == kStatusAuthorized, std::nullopt);
    }).detach();
  }

  void step(SaveStep s) const {
    if (state_->options.onSaveStep) state_->options.onSaveStep(s);
  }

  bool save(const VdirReminder& r, std::string& message) {
    const VdirList& list = *r.list();
    const std::string listName = "\"" + list.id() + "\"";
    if (!state_->options.root) {
      message = "The local store has no folder.";
      return false;
    }
    const Fd root = openRoot(*state_->options.root);
    const Fd accountDir = openDirectoryAt(root.get(), list.account());
    const Fd dir = openDirectoryAt(accountDir.get(), list.list());
    if (!dir.valid()) {
      message = "The list " + listName + " is no longer in the local store.";
      return false;
    }
    if (!ownerMayWrite(dir.get())) {
      message = "The list " + listName + " is read-only on disk.";
      return false;
    }
    // Saves of one list wait for each other, and each edits the file as the last one left it.
    if (::flock(dir.get(), LOCK_EX) != 0) {
      message = "Could not lock the list " + listName + ": " + errnoText(errno) + ".";
      return false;
    }
    const std::string file = r.fileName();
    std::string bytes;
    if (const int e = readFileAt(dir.get(), file.c_str(), bytes)) {
      message = e == ENOENT ? "The reminder's file is no longer in the local store."
                            : "Could not read the reminder's file: " + errnoText(e) + ".";
      return false;
    }
    ReminderFields fields;
    if (readItem(bytes, fields) != ItemKind::kReminder) {
      message =
          "The reminder's file was changed into something the local store cannot read, "
          "so it was left as it is.";
      return false;
    }
    step(SaveStep::kLocked);
    removeTemporaryFiles(dir.get());
    auto change = r.change(now(), message);
    if (!change) return false;
    if (!change->alarmTriggers.empty() && alarmCount(bytes) != r.storedAlarmCount()) {
      message = "The reminder's alarms were changed by another program, so nothing was saved.";
      return false;
    }
    // Closing one occurrence of a repeating reminder: its next occurrence is written first, as a
    // file of its own, so that a crash before the closed one is written leaves the series open;
    // a repeated close finds that file already there.
    std::string_view base = bytes;
    std::optional<SplitOutcome> series;
    if (change->completed == true) {
      series = splitSeries(bytes, r.name(), change->now);
      if (series->recurring && !series->split) {
        message = series->error;
        return false;
      }
      if (series->recurring) base = series->split->completedBytes;
    }
    const EditOutcome edited = editItem(base, *change);
    if (!edited.bytes) {
      message = edited.error;
      return false;
    }
    if (readItem(*edited.bytes, fields) != ItemKind::kReminder) {
      message = "The change would have left the reminder's file unreadable, so it was not saved.";
      return false;
    }
    if (series && series->recurring && series->split->next) {
      const NextOccurrence& next = *series->split->next;
      if (!writeFile(dir.get(), next.fileName, next.bytes, file, false, message)) return false;
    }
    return writeFile(dir.get(), file, *edited.bytes, file, true, message);
  }

  // Writes `content` to a temporary file in `dir` and renames it to `file`, flushing both. The
  // file takes the mode and owner of `like` when that exists. With `replace` false a file that
  // is already there is kept as it is (the content is not written, and that counts as done).
  bool writeFile(int dir, const std::string& file, const std::string& content,
                 const std::string& like, bool replace, std::string& message) {
    struct stat st;
    if (!replace && ::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return syncDirectory(dir, message);
    }
    mode_t mode = 0600;
    const bool replacing = ::fstatat(dir, like.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing) mode = st.st_mode & 07777;
    static std::atomic<unsigned> counter{0};
    const std::string temporary = temporaryName(::getpid(), counter++);
    const int fd = ::openat(dir, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      message = "Could not save the reminder: " + errnoText(errno) + ".";
      return false;
    }
    auto failWith = [&](int e) {
      ::close(fd);
      ::unlinkat(dir, temporary.c_str(), 0);
      message = "Could not save the reminder: " + errnoText(e) + ".";
      return false;
    };
    step(SaveStep::kTemporaryCreated);
    // The new file keeps the old one's owner where this process may give it (a run with more
    // rights than the store's owner must not take the file over), then its mode.
    if (replacing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
      (void)!::fchown(fd, st.st_uid, st.st_gid);
    }
    ::fchmod(fd, mode);
    const size_t half = content.size() / 2;
    size_t at = 0;
    while (at < content.size()) {
      const size_t chunkEnd = at < half ? half : content.size();
      const ssize_t n = ::write(fd, content.data() + at, chunkEnd - at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failWith(errno);
      }
      at += static_cast<size_t>(n);
      if (at == half && half > 0) step(SaveStep::kPartlyWritten);
    }
    step(SaveStep::kWritten);
    if (::fsync(fd) != 0) return failWith(errno);
    step(SaveStep::kSynced);
    if (::close(fd) != 0) {
      const int e = errno;
      ::unlinkat(dir, temporary.c_str(), 0);
      message = "Could not save the reminder: " + errnoText(e) + ".";
      return false;
    }
    const int placed = replace ? ::renameat(dir, temporary.c_str(), dir, file.c_str())
                               : placeExclusively(dir, temporary, file);
    if (placed != 0) {
      const int e = errno;
      ::unlinkat(dir, temporary.c_str(), 0);
      if (!replace && e == EEXIST) return syncDirectory(dir, message);
      message = "Could not save the reminder: " + errnoText(e) + ".";
      return false;
    }
    step(SaveStep::kRenamed);
    if (!syncDirectory(dir, message)) return false;
    step(SaveStep::kDirectorySynced);
    return true;
  }

  // Renames `temporary` to `file` unless `file` exists (errno EEXIST then). Where the file
  // system cannot rename so, a hard link does the same, and the temporary name goes.
  static int placeExclusively(int dir, const std::string& temporary, const std::string& file) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(dir, temporary.c_str(), dir, file.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
    if (::linkat(dir, temporary.c_str(), dir, file.c_str(), 0) != 0) return -1;
    ::unlinkat(dir, temporary.c_str(), 0);
    return 0;
  }

  static bool syncDirectory(int dir, std::string& message) {
    if (::fsync(dir) == 0) return true;
    message = "The reminder was saved, but the list's folder could not be flushed to disk: " +
              errnoText(errno) + ".";
    return false;
  }

  std::shared_ptr<StoreState> state_;
};

class VdirPlatform final : public Platform {
 public:
  explicit VdirPlatform(VdirOptions options) : state_(std::make_shared<StoreState>()) {
    state_->options = std::move(options);
  }
  int64_t authorizationStatusForEntityType(int64_t) override {
    return statusOf(state_->options.root);
  }
  bool isMacOS14OrLater() override { return false; }
  std::unique_ptr<Store> makeStore() override { return std::make_unique<VdirStore>(state_); }

 private:
  std::shared_ptr<StoreState> state_;
};

}  // namespace

std::unique_ptr<Platform> makeVdirPlatform(VdirOptions options) {
  return std::make_unique<VdirPlatform>(std::move(options));
}

}  // namespace reminders::vdir

namespace reminders {

std::unique_ptr<Platform> makeDefaultPlatform() {
  // The store's own rule for finding its root; nothing else in the helper reads the environment.
  return vdir::makeVdirPlatform(
      {vdir::rootFromEnvironment(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")), {}});
}

}  // namespace reminders
