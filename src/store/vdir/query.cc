#include "store/vdir/query.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "store/vdir/layout.h"
#include "store/vdir/posix_file.h"
#include "store/vdir/reminder.h"

namespace reminders::vdir {
namespace {

constexpr size_t kMaxWorkers = 8;
constexpr size_t kFilesPerBatch = 64;

// One reader per core the process may run on, within reason.
size_t workerCount() { return std::clamp<size_t>(usableCores(), 1, kMaxWorkers); }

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

// The first failure of any thread of a query; the others stop at their next file.
class FirstFailure {
 public:
  void set(Status status) {
    std::lock_guard lock(mutex_);
    if (!failed_.load()) status_ = std::move(status);
    failed_.store(true);
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // Only once every thread that could set it is done.
  Status take() { return std::move(status_); }

 private:
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
  Status status_;
};

}  // namespace

bool matchesPredicate(const ReminderPredicate& p, const ReminderFields& f) {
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

Status runQuery(const std::optional<std::string>& rootPath, const ReminderPredicate& predicate,
                ReminderArray& out) {
  // The lists' directories are listed on this thread while other threads read the files; the
  // reminders are then put in identifier order.
  out.clear();
  if (!rootPath) return Status();
  Fd root;
  if (Status opened = openRoot(*rootPath, root); !opened.ok()) {
    if (opened.errnoValue() == ENOENT) return Status();
    return opened.within("Could not read the folder of the local store");
  }

  std::vector<QueryList> lists;
  auto addList = [&](const std::string& account, const std::string& accountTitle, int accountDir,
                     const std::string& name) {
    std::shared_ptr<VdirList> list;
    Fd dir;
    if (Status made = makeList(accountDir, account, accountTitle, name, false, list, dir);
        !made.ok()) {
      return made;
    }
    if (list) lists.push_back({std::move(list), std::move(dir)});
    return Status();
  };
  // An account the helper may not reach is skipped; one it may reach but not list, too, since
  // none of its lists can be named.
  auto openAccount = [&](const std::string& account, Fd& dir, std::string& title, bool& skip) {
    skip = false;
    Status opened = openDirectoryAt(root.get(), account, dir);
    if (!opened.ok()) {
      skip = opened.notThere() || opened.denied();
      return skip ? Status() : opened.within("Could not read the account \"" + account + "\"");
    }
    return titleOf(dir.get(), account, title);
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
      Fd accountDir;
      std::string accountTitle;
      bool skip = false;
      if (Status opened = openAccount(account, accountDir, accountTitle, skip); !opened.ok()) {
        return opened;
      }
      if (skip) continue;
      if (Status added = addList(account, accountTitle, accountDir.get(), list); !added.ok()) {
        return added;
      }
    }
  } else {
    std::vector<std::string> accounts, names;
    if (Status listed = directoriesIn(root.get(), true, accounts); !listed.ok()) {
      return listed.within("Could not read the folder of the local store");
    }
    for (const std::string& account : accounts) {
      Fd accountDir;
      std::string accountTitle;
      bool skip = false;
      if (Status opened = openAccount(account, accountDir, accountTitle, skip); !opened.ok()) {
        return opened;
      }
      if (skip) continue;
      if (Status listed = directoriesIn(accountDir.get(), false, names); !listed.ok()) {
        if (listed.denied()) continue;
        return listed.within("Could not read the account \"" + account + "\"");
      }
      for (const std::string& list : names) {
        if (Status added = addList(account, accountTitle, accountDir.get(), list); !added.ok()) {
          return added;
        }
      }
    }
  }
  // Every item of a list shares the prefix "ACCOUNT/LIST/", and no such prefix is a prefix of
  // another, so ordering the lists by it and the items by name orders all identifiers.
  std::sort(lists.begin(), lists.end(), [](const QueryList& a, const QueryList& b) {
    return a.list->id() + "/" < b.list->id() + "/";
  });

  BatchQueue queue;
  FirstFailure failure;
  const size_t workers = workerCount();
  std::vector<std::vector<Found>> found(workers);
  auto readFiles = [&](std::vector<Found>& mine, bool ownTable) {
    // The list directories stay open in the copy.
    if (ownTable) useOwnDescriptorTable();
    FileBuffer buffer;
    std::string file;
    ReminderFields fields;
    while (auto batch = queue.pop()) {
      const QueryList& l = lists[batch->list];
      for (size_t i = 0; i < batch->names.size() && !failure.failed(); ++i) {
        const std::string_view name = batch->names[i];
        file.assign(name);
        file += ".ics";
        if (Status got = buffer.readAt(l.dir.get(), file.c_str(), true, kMaxItemBytes); !got.ok()) {
          if (unusableFile(got) || got.denied()) continue;
          failure.set(got.within("Could not read the reminder \"" + l.list->id() + "/" +
                                 std::string(name) + "\""));
          break;
        }
        if (readItem(buffer.view(), fields) != ItemKind::kReminder) continue;
        if (!matchesPredicate(predicate, fields)) continue;
        mine.push_back({batch->list, std::make_shared<VdirReminder>(l.list, name, fields)});
      }
      buffer.trim();
    }
  };
  // Memory that runs out on a reader ends the query, not the process.
  auto read = [&](std::vector<Found>& mine, bool ownTable) {
    try {
      readFiles(mine, ownTable);
    } catch (const std::bad_alloc&) {
      failure.set(Status::fromErrno(ENOMEM).within("Could not read the local store"));
    }
  };
  // Where no thread can be started (a process limit, no memory for a stack) the files are read
  // by fewer threads, or by this one once everything is listed.
  std::vector<std::thread> readers;
  readers.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    try {
      readers.emplace_back(read, std::ref(found[i]), true);
    } catch (const std::system_error&) {
      break;
    }
  }
  // Nothing may leave here by an exception while readers use what this frame holds.
  try {
    for (size_t i = 0; i < lists.size() && !failure.failed(); ++i) {
      NameBatch batch{i, {}};
      const Status listed = forEachItemName(lists[i].dir.get(), [&](std::string_view name) {
        batch.names.add(name);
        if (batch.names.size() == kFilesPerBatch) {
          queue.push(std::move(batch));
          batch = NameBatch{i, {}};
        }
      });
      if (!listed.ok() && !listed.denied()) {
        failure.set(listed.within("Could not read the list \"" + lists[i].list->id() + "\""));
      }
      if (batch.names.size() > 0) queue.push(std::move(batch));
    }
  } catch (const std::bad_alloc&) {
    failure.set(Status::fromErrno(ENOMEM).within("Could not read the local store"));
  }
  queue.close();
  if (readers.empty()) read(found[0], false);
  for (std::thread& t : readers) t.join();
  if (failure.failed()) return failure.take();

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
  out.reserve(all.size());
  for (Found& f : all) out.push_back(std::move(f.reminder));
  return Status();
}

}  // namespace reminders::vdir
