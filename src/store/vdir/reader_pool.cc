#include "store/vdir/reader_pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "store/vdir/reminder.h"

namespace reminders::vdir {
namespace {

constexpr size_t kMaxWorkers = 8;
constexpr size_t kFilesPerBatch = 64;

// Item names handed from the thread that lists the directories to the threads that read the
// files, a few dozen at a time; the names of many small lists share a batch.
struct NameBatch {
  NameList names;
  std::vector<uint32_t> lists;  // the list of each name
  void add(uint32_t list, std::string_view name) {
    names.add(name);
    lists.push_back(list);
  }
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
  // The first batch when more than `count` wait, else nothing; never waits.
  std::optional<NameBatch> popIfMore(size_t count) {
    std::lock_guard lock(mutex_);
    if (batches_.size() <= count) return std::nullopt;
    NameBatch batch = std::move(batches_.front());
    batches_.pop_front();
    return batch;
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

// The first failure of any thread of a query; the others stop at their next file.
class FirstFailure {
 public:
  void set(Outcome status) {
    std::lock_guard lock(mutex_);
    if (!failed_.load()) status_ = std::move(status);
    failed_.store(true);
  }
  // Running out of memory, noted without allocating: the words come with take().
  void setOutOfMemory() noexcept {
    std::lock_guard lock(mutex_);
    if (!failed_.load()) outOfMemory_ = true;
    failed_.store(true);
  }
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // Only once every thread that could set it is done.
  Outcome take() {
    if (outOfMemory_) return Outcome::fromErrno(ENOMEM).within("Could not read the local store");
    return std::move(status_);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
  bool outOfMemory_ = false;
  Outcome status_;
};

bool matchesPredicate(const ReminderPredicate& p, const ReminderFields& f) {
  return p.matches(f.completed, f.cancelled, f.completion,
                   [&] { return f.due ? toInstant(*f.due) : std::nullopt; });
}

// The readers of one scan and what they share (see scanLists).
class ReaderPool {
 public:
  ReaderPool(const std::vector<QueryList>& lists, const ReminderPredicate& predicate,
             size_t workers, const OnMatch& onMatch, const std::function<void(size_t)>& onDone)
      : lists_(lists),
        predicate_(predicate),
        onMatch_(onMatch),
        onDone_(onDone),
        self_(workers - 1),
        mostWaiting_(2 * workers) {
    readers_.reserve(self_);
  }

  Outcome run() {
    // Nothing may leave here by an exception while readers use what this frame holds.
    try {
      const ItemReading reading;
      Reader mine;
      listAll(mine);
      queue_.close();
      readQueue(self_, mine);
    } catch (const std::bad_alloc&) {
      failure_.setOutOfMemory();
    }
    queue_.close();
    for (std::thread& t : readers_) t.join();
    return failure_.failed() ? failure_.take() : Outcome();
  }

 private:
  // What a reader keeps from one file to the next.
  struct Reader {
    FileBuffer buffer;
    std::string file;
    ReminderFields fields;
  };

  void readBatch(size_t worker, Reader& r, const NameBatch& batch) {
    for (size_t i = 0; i < batch.names.size() && !failure_.failed(); ++i) {
      const std::string_view name = batch.names[i];
      const uint32_t list = batch.lists[i];
      const QueryList& l = lists_[list];
      r.file.assign(name);
      r.file += ".ics";
      if (Outcome got = r.buffer.readAt(l.dir.get(), r.file.c_str(), true, kMaxItemBytes);
          !got.ok()) {
        if (unusableFile(got) || got.denied()) continue;
        failure_.set(got.within("Could not read the reminder \"" + l.list->id() + "/" +
                                std::string(name) + "\""));
        return;
      }
      if (readItem(r.buffer.view(), r.fields) != ItemKind::kReminder) continue;
      if (!matchesPredicate(predicate_, r.fields)) continue;
      onMatch_(worker, list, name, r.fields);
    }
    r.buffer.trim();
  }

  void readQueue(size_t worker, Reader& r) {
    while (auto batch = queue_.pop()) readBatch(worker, r, *batch);
    onDone_(worker);
  }

  // A reader thread's whole life. Memory that runs out on a reader ends the query, not the
  // process: nothing that could throw again runs before the reader ends.
  void read(size_t worker) {
    try {
      // The list directories stay open in the copy.
      useOwnDescriptorTable();
      const ItemReading reading;
      Reader r;
      readQueue(worker, r);
    } catch (const std::bad_alloc&) {
      failure_.setOutOfMemory();
    }
  }

  // Queues a batch, with a reader started for it while there may be more; reads one batch on
  // this thread when more wait than the readers need.
  void hand(NameBatch batch, Reader& mine) {
    queue_.push(std::move(batch));
    if (mayStart_ && readers_.size() < self_) {
      try {
        readers_.emplace_back([this, worker = readers_.size()] { read(worker); });
      } catch (const std::system_error&) {
        mayStart_ = false;
      } catch (const std::bad_alloc&) {
        mayStart_ = false;
      }
    }
    if (auto waiting = queue_.popIfMore(mostWaiting_)) readBatch(self_, mine, *waiting);
  }

  // Lists every list's item names and hands them out in batches.
  void listAll(Reader& mine) {
    NameBatch batch;
    for (size_t i = 0; i < lists_.size() && !failure_.failed(); ++i) {
      const Outcome listed = forEachItemName(lists_[i].dir.get(), [&](std::string_view name) {
        batch.add(static_cast<uint32_t>(i), name);
        if (batch.names.size() == kFilesPerBatch) {
          hand(std::move(batch), mine);
          batch = NameBatch();
        }
      });
      if (!listed.ok() && !listed.denied()) {
        failure_.set(listed.within("Could not read the list \"" + lists_[i].list->id() + "\""));
      }
    }
    if (batch.names.size() > 0) hand(std::move(batch), mine);
  }

  const std::vector<QueryList>& lists_;
  const ReminderPredicate& predicate_;
  const OnMatch& onMatch_;
  const std::function<void(size_t)>& onDone_;
  const size_t self_;         // this thread's index among the readers
  const size_t mostWaiting_;  // batches that may wait before this thread reads one
  BatchQueue queue_;
  FirstFailure failure_;
  std::vector<std::thread> readers_;
  bool mayStart_ = true;
};

}  // namespace

size_t workerCount() { return std::clamp<size_t>(usableCores(), 1, kMaxWorkers); }

Outcome scanLists(const std::vector<QueryList>& lists, const ReminderPredicate& predicate,
                  size_t workers, const OnMatch& onMatch,
                  const std::function<void(size_t)>& onDone) {
  ReaderPool pool(lists, predicate, workers, onMatch, onDone);
  return pool.run();
}

}  // namespace reminders::vdir
