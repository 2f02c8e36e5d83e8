#include "store/vdir/query.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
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

ReminderArray runQuery(const std::optional<std::string>& rootPath,
                       const ReminderPredicate& predicate) {
  // The lists' directories are listed on this thread while other threads read the files; the
  // reminders are then put in identifier order.
  if (!rootPath) return {};
  const Fd root = openRoot(*rootPath);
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
    // The list directories stay open in the copy.
    useOwnDescriptorTable();
    FileBuffer buffer;
    std::string file;
    ReminderFields fields;
    while (auto batch = queue.pop()) {
      const QueryList& l = lists[batch->list];
      for (size_t i = 0; i < batch->names.size(); ++i) {
        const std::string_view name = batch->names[i];
        file.assign(name);
        file += ".ics";
        if (!buffer.readAt(l.dir.get(), file.c_str(), true).ok()) continue;
        if (readItem(buffer.view(), fields) != ItemKind::kReminder) continue;
        if (!matchesPredicate(predicate, fields)) continue;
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

}  // namespace reminders::vdir
