/*
 * Answers access requests, queries and saves for a store kept as directories on disk: the root
 * holds accounts, an account holds lists, a list holds one .ics file per item. A platform owns one
 * shared state, which its stores and their background tasks hold too. Lookups by identifier and
 * saves run on the calling thread and walk down from the root each time; fetches and the access
 * request get a thread of their own. Inside, each step returns an Outcome, which becomes a
 * StoreError only at the public methods. Something that is not there is a success with an empty
 * result.
 */
#include "store/vdir/vdir_store.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

#include "store/one_request_store.h"
#include "store/thread_start.h"
#include "store/vdir/directory.h"
#include "store/vdir/file_read.h"
#include "store/vdir/item_reader.h"
#include "store/vdir/layout.h"
#include "store/vdir/query.h"
#include "store/vdir/reminder.h"
#include "store/vdir/save.h"

namespace reminders::vdir {
namespace {

StoreError storeError(const std::string& message) { return StoreError{utf8Text(message)}; }

// The file system is asked on each call, so a root that is created or becomes unusable while the
// process runs changes the answer. No configured root and a root that does not exist give the same
// status, so a caller that needs the path must test `root` itself, as request() does.
int64_t statusOf(const std::optional<std::string>& root) {
  if (!root) return kStatusNotDetermined;
  switch (pathAccess(*root)) {
    case PathAccess::kMissing:
      return kStatusNotDetermined;
    case PathAccess::kUsable:
      return kStatusAuthorized;
    case PathAccess::kUnusable:
      return kStatusDenied;
  }
  return kStatusDenied;
}

// Held by shared_ptr from the platform, each store and each background task, so a task can finish
// after the store that started it is gone. `options` is set in the platform's constructor before a
// store exists and only read afterwards, which is why threads read it without the mutex.
struct StoreState {
  VdirOptions options;
  std::mutex saveMutex;  // saves of this process, one at a time
};

// startThread's failure as an Outcome.
Outcome startedThread(const std::shared_ptr<std::function<void()>>& task) {
  const int error = startThread(task);
  return error == 0 ? Outcome() : Outcome::fromErrno(error);
}

// Runs a query on a thread of its own, or here when none can be started (slower to answer, but
// answered): `query` fills a `Result` and says whether it could; running out of memory is its
// failure too. `deliver` gets both.
template <typename Result, typename Query, typename Deliver>
void runInBackground(Query query, Deliver deliver) {
  // The task is shared so that it is still here to run when no thread takes it. std::function
  // requires a copyable callable, so whatever `query` and `deliver` capture must be copyable.
  auto task = std::make_shared<std::function<void()>>(
      [query = std::move(query), deliver = std::move(deliver)]() mutable {
        Result result{};
        Outcome ran;
        try {
          ran = query(result);
        } catch (const std::bad_alloc&) {
          ran = Outcome::fromErrno(ENOMEM).within("Could not read the local store");
        }
        // Outside the try block on purpose: memory running out inside the completion must not be
        // taken for a failed query and delivered a second time.
        deliver(ran, std::move(result));
      });
  // In the fallback the completion runs before the fetch returns, on the caller's own thread, so a
  // caller must not hold a lock that its completion takes.
  if (startThread(task) != 0) (*task)();
}

class VdirStore final : public OneRequestStore {
 public:
  explicit VdirStore(std::shared_ptr<StoreState> state) : state_(std::move(state)) {}

  std::optional<ListArray> calendarsForEntityType(int64_t entityType,
                                                  std::optional<StoreError>& error) override {
    ListArray out;
    // Another entity type or no configured root is an empty answer, not an error.
    if (entityType != kEntityTypeReminder || !state_->options.root) return out;
    const Outcome listed = allLists(out);
    // The lists found before the failure are dropped with the rest: a part is no answer.
    if (listed.ok()) return out;
    error = storeError(listed.message());
    return std::nullopt;
  }

  std::shared_ptr<ReminderList> calendarWithIdentifier(const Text& identifier,
                                                       std::optional<StoreError>& error) override {
    const auto path = listPath(identifier);
    // Null has two meanings, told apart by `error`: left unset, the identifier is not a list path
    // or nothing is there; set, the lookup itself failed.
    if (!path || !state_->options.root) return nullptr;
    std::shared_ptr<VdirList> list;
    Fd accountDir;
    const Outcome found = findList(*path, accountDir, list);
    if (found.ok()) return list;
    error = storeError(found.message());
    return nullptr;
  }

  std::shared_ptr<CalendarItem> calendarItemWithIdentifier(
      const Text& identifier, std::optional<StoreError>& error) override {
    const auto path = itemPath(identifier);
    if (!path || !state_->options.root) return nullptr;
    std::shared_ptr<CalendarItem> item;
    const Outcome found = findItem(*path, item);
    if (found.ok()) return item;
    error = storeError(found.message());
    return nullptr;
  }

  void fetchRemindersMatchingPredicate(const ReminderPredicate& predicate,
                                       FetchCompletion completion) override {
    runInBackground<ReminderArray>(
        [state = state_, predicate](ReminderArray& reminders) {
          return runQuery(state->options.root, predicate, reminders);
        },
        [completion = std::move(completion)](const Outcome& ran, ReminderArray reminders) {
          if (ran.ok()) {
            completion(std::move(reminders), std::nullopt);
          } else {
            completion(std::nullopt, storeError(ran.message()));
          }
        });
  }

  // The records are encoded on the reading threads: no reminder object is made for them.
  bool fetchRecordsMatchingPredicate(const ReminderPredicate& predicate, RecordKind kind,
                                     RecordsCompletion completion) override {
    runInBackground<std::unique_ptr<RecordStream>>(
        [state = state_, predicate, kind](std::unique_ptr<RecordStream>& records) {
          return runRecordQuery(state->options.root, predicate, kind, records);
        },
        [completion = std::move(completion)](const Outcome& ran,
                                             std::unique_ptr<RecordStream> records) {
          if (ran.ok()) {
            completion(std::move(records), std::nullopt);
          } else {
            completion(nullptr, storeError(ran.message()));
          }
        });
    // Returned whatever became of the query; a failure reaches the caller through the completion
    // alone.
    return true;
  }

  bool saveReminder(Reminder& reminder, bool, std::optional<StoreError>& error) override {
    // The save needs the file behind the reminder, which only this store's own type carries, so
    // another implementation's reminder is refused before anything is touched.
    auto* r = dynamic_cast<VdirReminder*>(&reminder);
    if (r == nullptr) {
      error = storeError("That reminder does not belong to the local store.");
      return false;
    }
    // Keeps the rule of save.h that the caller serializes the saves of one process, across all
    // stores of this platform. `onSaveStep` is called with the mutex held, and the mutex is not
    // recursive: a callback that saves through the same platform would deadlock.
    std::lock_guard lock(state_->saveMutex);
    const Outcome saved = vdir::saveReminder(state_->options.root, *r, state_->options.onSaveStep);
    if (saved.ok()) return true;
    error = storeError(saved.message());
    return false;
  }

 private:
  void request(RequestCompletion completion, std::optional<StoreError>& error) override {
    auto task = std::make_shared<std::function<void()>>(
        [state = state_, completion = std::move(completion)] {
          // Directories are made only for a configured root that is missing; one that is there but
          // unusable is left alone. The result of making them is not looked at, because the status
          // read again below decides the answer.
          if (state->options.root && statusOf(state->options.root) == kStatusNotDetermined) {
            makeDirectories(*state->options.root);
          }
          completion(statusOf(state->options.root) == kStatusAuthorized, std::nullopt);
        });
    // Unlike a fetch, this does not fall back to the calling thread: the failure goes into
    // `error`.
    if (Outcome started = startedThread(task); !started.ok()) {
      error = storeError(started.within("Could not start the access request").message());
    }
  }

  // Opens the root; `there` is false when it is missing.
  Outcome openStoreRoot(Fd& root, bool& there) const {
    there = false;
    // The root is dereferenced unchecked, so each public method tests it before coming here.
    // Callers test both results: for a missing root they return this successful Outcome with their
    // own output still empty.
    if (Outcome opened = openRoot(*state_->options.root, root); !opened.ok()) {
      if (opened.errnoValue() == ENOENT) return Outcome();
      return opened.within("Could not read the folder of the local store");
    }
    there = true;
    return Outcome();
  }

  // The list at `path` for --lists, with its account's directory. An account the helper may not
  // search holds no list it could read, so such a list is not there.
  Outcome findList(const ListPath& path, Fd& accountDir, std::shared_ptr<VdirList>& list) const {
    Fd root, listDir;
    bool there = false;
    if (Outcome opened = openStoreRoot(root, there); !opened.ok() || !there) return opened;
    if (Outcome opened = openDirectoryAt(root.get(), path.account, accountDir); !opened.ok()) {
      // Access denied counts as absent here, while findItem reports it as a failure.
      if (opened.notThere() || opened.denied()) return Outcome();
      return opened.within("Could not read the account \"" + path.account + "\"");
    }
    std::string accountTitle;
    if (Outcome titled = titleOf(accountDir.get(), path.account, accountTitle); !titled.ok()) {
      return titled;
    }
    return makeList(accountDir.get(), path.account, accountTitle, path.list,
                    ListEntities::kReadItems, list, listDir);
  }

  // Every list of reminders, as `lists` shows them. Accounts the helper may not list are left
  // out, since none of their lists can be named.
  Outcome allLists(ListArray& out) const {
    Fd root;
    bool there = false;
    if (Outcome opened = openStoreRoot(root, there); !opened.ok() || !there) return opened;
    std::vector<std::string> accounts, names;
    if (Outcome listed = directoriesIn(root.get(), HiddenNames::kSkip, accounts); !listed.ok()) {
      return listed.within("Could not read the folder of the local store");
    }
    for (const std::string& account : accounts) {
      Fd accountDir;
      if (Outcome opened = openDirectoryAt(root.get(), account, accountDir); !opened.ok()) {
        // An account can disappear between the listing of the root and this opening; it is then
        // skipped like one that may not be opened.
        if (opened.notThere() || opened.denied()) continue;
        return opened.within("Could not read the account \"" + account + "\"");
      }
      // Hidden directories, skipped among the accounts, are kept among the lists.
      if (Outcome listed = directoriesIn(accountDir.get(), HiddenNames::kKeep, names);
          !listed.ok()) {
        if (listed.denied()) continue;
        return listed.within("Could not read the account \"" + account + "\"");
      }
      std::string accountTitle;
      if (Outcome titled = titleOf(accountDir.get(), account, accountTitle); !titled.ok()) {
        return titled;
      }
      for (const std::string& name : names) {
        std::shared_ptr<VdirList> list;
        Fd dir;
        if (Outcome made = makeList(accountDir.get(), account, accountTitle, name,
                                    ListEntities::kReadItems, list, dir);
            !made.ok()) {
          return made;
        }
        // makeList can succeed without giving a list, hence the null test. The mask is tested as a
        // bit, so a list that holds reminders beside other entity types is included.
        if (list && (list->allowedEntityTypes() & kEntityMaskReminder)) out.push_back(list);
      }
    }
    return Outcome();
  }

  // The item at `path`: a reminder, an event, or null when it is not there or cannot be used.
  // One the helper may not read is a failure, so that a change to it is refused as such.
  Outcome findItem(const ItemPath& path, std::shared_ptr<CalendarItem>& item) const {
    // Used in messages only. For account "a", list "b" and name "c" it reads "a/b/c", while the
    // file opened below is "c.ics" in the list's directory.
    const std::string id = path.account + "/" + path.list + "/" + path.name;
    Fd root, accountDir, listDir;
    bool there = false;
    if (Outcome opened = openStoreRoot(root, there); !opened.ok() || !there) return opened;
    if (Outcome opened = openDirectoryAt(root.get(), path.account, accountDir); !opened.ok()) {
      if (opened.notThere()) return Outcome();
      return opened.within("Could not read the reminder \"" + id + "\"");
    }
    std::string accountTitle;
    if (Outcome titled = titleOf(accountDir.get(), path.account, accountTitle); !titled.ok()) {
      return titled;
    }
    std::shared_ptr<VdirList> list;
    // The list's entity types are assumed rather than read from its items, since the kind of this
    // one item is found from its own bytes below.
    if (Outcome made = makeList(accountDir.get(), path.account, accountTitle, path.list,
                                ListEntities::kAssumeReminders, list, listDir);
        !made.ok() || !list) {
      return made;
    }
    std::string bytes;
    const std::string file = path.name + ".ics";
    if (Outcome read = readFileAt(listDir.get(), file.c_str(), kMaxItemBytes, bytes); !read.ok()) {
      // A file that cannot be used as an item gives null without an error; other read failures are
      // reported.
      if (unusableFile(read)) return Outcome();
      return read.within("Could not read the reminder \"" + id + "\"");
    }
    ReminderFields fields;
    const ItemKind kind = readItem(bytes, fields);
    // The event object carries no fields; it lets a caller tell an event from an item that is not
    // there. Any other kind leaves `item` null.
    if (kind == ItemKind::kEvent) item = std::make_shared<VdirEvent>();
    if (kind == ItemKind::kReminder) {
      item = std::make_shared<VdirReminder>(std::move(list), path.name, fields);
    }
    return Outcome();
  }

  std::shared_ptr<StoreState> state_;
};

class VdirPlatform final : public Platform {
 public:
  explicit VdirPlatform(VdirOptions options) : state_(std::make_shared<StoreState>()) {
    state_->options = std::move(options);
  }
  // The entity type is ignored: access depends on the root directory alone.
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

// getenv gives null for an unset variable, and both results are passed on as they are. The
// environment is read once, here, so a later change to it does not move the store.
std::unique_ptr<Platform> makeVdirPlatform() {
  return makeVdirPlatform(
      {rootFromEnvironment(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")), {}});
}

}  // namespace reminders::vdir
