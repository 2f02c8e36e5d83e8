#include "store/vdir/query.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "answer/records.h"
#include "store/vdir/item_reader.h"
#include "store/vdir/layout.h"
#include "store/vdir/posix_file.h"
#include "store/vdir/reminder.h"

namespace reminders::vdir {
namespace {

bool matchesPredicate(const ReminderPredicate& p, const ReminderFields& f);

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
  void set(Status status) {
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
  Status take() {
    if (outOfMemory_) return Status::fromErrno(ENOMEM).within("Could not read the local store");
    return std::move(status_);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> failed_{false};
  bool outOfMemory_ = false;
  Status status_;
};

// The lists a query reads, ordered so that their items' identifiers are: every item of a list
// shares the prefix "ACCOUNT/LIST/", and no such prefix is a prefix of another, so ordering
// the lists by it and the items by name orders all identifiers. To be called on a thread with a
// descriptor table of its own (see ownTableForLists).
Status queryLists(int rootDir, const ReminderPredicate& predicate, std::vector<QueryList>& lists) {
  auto addList = [&](const std::string& account, const std::string& accountTitle, int accountDir,
                     const std::string& name) {
    std::shared_ptr<VdirList> list;
    Fd dir;
    if (Status made = makeList(accountDir, account, accountTitle, name,
                               ListEntities::kAssumeReminders, list, dir);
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
    Status opened = openDirectoryAt(rootDir, account, dir);
    if (!opened.ok()) {
      skip = opened.notThere() || opened.denied();
      return skip ? Status() : opened.within("Could not read the account \"" + account + "\"");
    }
    return titleOf(dir.get(), account, title);
  };
  // The lists `names` of an account, or all of its lists when there are no names; each account
  // is opened and its title read once.
  auto addAccount = [&](const std::string& account, const std::vector<std::string>* names) {
    Fd accountDir;
    std::string accountTitle;
    bool skip = false;
    if (Status opened = openAccount(account, accountDir, accountTitle, skip); !opened.ok()) {
      return opened;
    }
    if (skip) return Status();
    std::vector<std::string> all;
    if (names == nullptr) {
      if (Status listed = directoriesIn(accountDir.get(), HiddenNames::kKeep, all); !listed.ok()) {
        if (listed.denied()) return Status();
        return listed.within("Could not read the account \"" + account + "\"");
      }
      names = &all;
    }
    for (const std::string& list : *names) {
      if (Status added = addList(account, accountTitle, accountDir.get(), list); !added.ok()) {
        return added;
      }
    }
    return Status();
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
    for (size_t i = 0; i < wanted.size();) {
      std::vector<std::string> names;
      size_t j = i;
      for (; j < wanted.size() && wanted[j].first == wanted[i].first; ++j) {
        names.push_back(wanted[j].second);
      }
      if (Status added = addAccount(wanted[i].first, &names); !added.ok()) return added;
      i = j;
    }
  } else {
    std::vector<std::string> accounts;
    if (Status listed = directoriesIn(rootDir, HiddenNames::kSkip, accounts); !listed.ok()) {
      return listed.within("Could not read the folder of the local store");
    }
    for (const std::string& account : accounts) {
      if (Status added = addAccount(account, nullptr); !added.ok()) return added;
    }
  }
  std::sort(lists.begin(), lists.end(), [](const QueryList& a, const QueryList& b) {
    return a.list->id() + "/" < b.list->id() + "/";
  });

  return Status();
}

// Every list's directory stays open for the readers. Linux grows a descriptor table that other
// threads share only after waiting out a grace period for them (tens of milliseconds a time on
// a busy machine, at 64, 128, 256... descriptors); a table of the query thread's own grows at
// once. Taken before the query opens anything, so each descriptor it opens is closed in the
// table it was opened in.
void ownTableForLists() { useOwnDescriptorTable(); }

// The lists of a query below the store's root, with this thread's own descriptor table; none
// when the store has no root or its folder is not there.
Status rootQueryLists(const std::optional<std::string>& rootPath,
                      const ReminderPredicate& predicate, std::vector<QueryList>& lists) {
  ownTableForLists();
  // One descriptor per list: a store of more lists than the soft limit (1,024 by default) is
  // read when the hard limit allows it.
  raiseDescriptorLimit();
  if (!rootPath) return Status();
  Fd root;
  if (Status opened = openRoot(*rootPath, root); !opened.ok()) {
    if (opened.errnoValue() == ENOENT) return Status();
    return opened.within("Could not read the folder of the local store");
  }
  return queryLists(root.get(), predicate, lists);
}

// Called on a reading thread for each matching reminder: the reader's index, the list's index in
// the query's lists, the item's name (valid until the call returns) and its fields.
using OnMatch = std::function<void(size_t, uint32_t, std::string_view, const ReminderFields&)>;

// Reads every item of `lists` on up to `workers` threads, this one among them, and calls
// `onMatch` for the reminders that match; then `onDone(worker)` on each reader's own thread
// after its last match. Returns once every reader is done, with the first failure of any of
// them.
//
// This thread lists the directories and hands the names out in batches. A reader thread is
// started with the first batch there is for it, so it starts with work rather than asleep on
// the queue (a sleeping thread woken by the lister tends to be woken on the lister's core,
// where the two take turns while another core idles). Once more batches wait than the readers
// need, this thread reads one itself before it lists on, so names never pile up in memory
// ahead of the readers; when everything is listed it reads what is left with them. Where no
// thread can be started (a process limit, no memory for a stack or for the thread's state)
// fewer read, down to this one.
Status scanLists(const std::vector<QueryList>& lists, const ReminderPredicate& predicate,
                 size_t workers, const OnMatch& onMatch,
                 const std::function<void(size_t)>& onDone) {
  BatchQueue queue;
  FirstFailure failure;
  // What a reader keeps from one file to the next.
  struct Reader {
    FileBuffer buffer;
    std::string file;
    ReminderFields fields;
  };
  auto readBatch = [&](size_t worker, Reader& r, const NameBatch& batch) {
    for (size_t i = 0; i < batch.names.size() && !failure.failed(); ++i) {
      const std::string_view name = batch.names[i];
      const uint32_t list = batch.lists[i];
      const QueryList& l = lists[list];
      r.file.assign(name);
      r.file += ".ics";
      if (Status got = r.buffer.readAt(l.dir.get(), r.file.c_str(), true, kMaxItemBytes);
          !got.ok()) {
        if (unusableFile(got) || got.denied()) continue;
        failure.set(got.within("Could not read the reminder \"" + l.list->id() + "/" +
                               std::string(name) + "\""));
        return;
      }
      if (readItem(r.buffer.view(), r.fields) != ItemKind::kReminder) continue;
      if (!matchesPredicate(predicate, r.fields)) continue;
      onMatch(worker, list, name, r.fields);
    }
    r.buffer.trim();
  };
  auto readQueue = [&](size_t worker, Reader& r) {
    while (auto batch = queue.pop()) readBatch(worker, r, *batch);
    onDone(worker);
  };
  // Memory that runs out on a reader ends the query, not the process: nothing that could throw
  // again runs before the reader ends.
  auto read = [&](size_t worker) {
    try {
      // The list directories stay open in the copy.
      useOwnDescriptorTable();
      const ItemReading reading;
      Reader r;
      readQueue(worker, r);
    } catch (const std::bad_alloc&) {
      failure.setOutOfMemory();
    }
  };
  const size_t self = workers - 1;  // this thread's index among the readers
  const size_t mostWaiting = 2 * workers;
  std::vector<std::thread> readers;
  readers.reserve(self);
  bool mayStart = true;
  // Nothing may leave here by an exception while readers use what this frame holds.
  try {
    const ItemReading reading;
    Reader mine;
    auto hand = [&](NameBatch batch) {
      queue.push(std::move(batch));
      if (mayStart && readers.size() < self) {
        try {
          readers.emplace_back(read, readers.size());
        } catch (const std::system_error&) {
          mayStart = false;
        } catch (const std::bad_alloc&) {
          mayStart = false;
        }
      }
      if (auto waiting = queue.popIfMore(mostWaiting)) readBatch(self, mine, *waiting);
    };
    NameBatch batch;
    for (size_t i = 0; i < lists.size() && !failure.failed(); ++i) {
      const Status listed = forEachItemName(lists[i].dir.get(), [&](std::string_view name) {
        batch.add(static_cast<uint32_t>(i), name);
        if (batch.names.size() == kFilesPerBatch) {
          hand(std::move(batch));
          batch = NameBatch();
        }
      });
      if (!listed.ok() && !listed.denied()) {
        failure.set(listed.within("Could not read the list \"" + lists[i].list->id() + "\""));
      }
    }
    if (batch.names.size() > 0) hand(std::move(batch));
    queue.close();
    readQueue(self, mine);
  } catch (const std::bad_alloc&) {
    failure.setOutOfMemory();
  }
  queue.close();
  for (std::thread& t : readers) t.join();
  return failure.failed() ? failure.take() : Status();
}

struct Found {
  uint32_t list;
  std::shared_ptr<VdirReminder> reminder;
};

// The records one reader encoded, in blocks that are never reallocated (a growing buffer would
// for a moment hold its bytes twice), with an entry per record for the merge.
class EncodedRun {
 public:
  struct Entry {
    // The first eight bytes of the item's name, the first of them highest (zeros past a shorter
    // name's end): two names compare as their keys do unless the keys are equal, since no name
    // holds a NUL. Most comparisons of the sort and the merge end there.
    uint64_t key;
    uint32_t block, offset, size;  // the record
    uint32_t list;
    uint32_t nameOffset, nameSize;  // the item's name, in the same block
  };

  static uint64_t keyOf(std::string_view name) {
    uint64_t key = 0;
    for (size_t i = 0; i < 8; ++i) {
      key = key << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
    }
    return key;
  }

  // Whether `a` comes before `b` in identifier order; `nameA` and `nameB` are their names.
  static bool before(const Entry& a, std::string_view nameA, const Entry& b,
                     std::string_view nameB) {
    if (a.list != b.list) return a.list < b.list;
    if (a.key != b.key) return a.key < b.key;
    return nameA < nameB;
  }

  // Adds the record in `scratch`, for the item `name` of list `list`; `nameAt` is where the
  // name stands in the record when the record holds it unescaped, else npos.
  void add(uint32_t list, std::string_view name, const std::string& scratch, size_t nameAt) {
    const bool nameInRecord =
        nameAt != std::string::npos && scratch.compare(nameAt, name.size(), name) == 0;
    const size_t size = scratch.size() + (nameInRecord ? 0 : name.size());
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < size) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlockSize, size));
    }
    std::string& block = blocks_.back();
    const auto offset = static_cast<uint32_t>(block.size());
    block.append(scratch);
    if (!nameInRecord) block.append(name);
    const uint32_t nameOffset = nameInRecord ? offset + static_cast<uint32_t>(nameAt)
                                             : offset + static_cast<uint32_t>(scratch.size());
    entries_.push_back({keyOf(name), static_cast<uint32_t>(blocks_.size() - 1), offset,
                        static_cast<uint32_t>(scratch.size()), list, nameOffset,
                        static_cast<uint32_t>(name.size())});
  }

  // Puts the records in identifier order.
  void sort() {
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
      if (a.list != b.list) return a.list < b.list;
      if (a.key != b.key) return a.key < b.key;
      return name(a) < name(b);
    });
  }

  const std::vector<Entry>& entries() const { return entries_; }
  std::string_view name(const Entry& e) const {
    return std::string_view(blocks_[e.block]).substr(e.nameOffset, e.nameSize);
  }
  std::string_view record(const Entry& e) const {
    return std::string_view(blocks_[e.block]).substr(e.offset, e.size);
  }

 private:
  static constexpr size_t kBlockSize = 1 << 20;
  std::deque<std::string> blocks_;
  std::vector<Entry> entries_;
};

// The runs of the readers merged in identifier order.
class MergedRecords final : public RecordStream {
 public:
  explicit MergedRecords(std::vector<EncodedRun> runs) : runs_(std::move(runs)) {
    heads_.reserve(runs_.size());
    for (size_t r = 0; r < runs_.size(); ++r) {
      heads_.push_back({});
      advance(r, 0);
    }
  }

  bool next(std::string_view& record) override {
    size_t best = heads_.size();
    for (size_t r = 0; r < heads_.size(); ++r) {
      if (heads_[r].entry == nullptr) continue;
      if (best == heads_.size() || before(heads_[r], heads_[best])) best = r;
    }
    if (best == heads_.size()) return false;
    record = runs_[best].record(*heads_[best].entry);
    advance(best, heads_[best].index + 1);
    return true;
  }

 private:
  // The next record of a run, with its name at hand for the comparisons; no entry at its end.
  struct Head {
    const EncodedRun::Entry* entry = nullptr;
    size_t index = 0;
    std::string_view name;
  };

  void advance(size_t run, size_t index) {
    const auto& entries = runs_[run].entries();
    Head& h = heads_[run];
    h.index = index;
    h.entry = index < entries.size() ? &entries[index] : nullptr;
    if (h.entry) h.name = runs_[run].name(*h.entry);
  }

  static bool before(const Head& a, const Head& b) {
    return EncodedRun::before(*a.entry, a.name, *b.entry, b.name);
  }

  std::vector<EncodedRun> runs_;
  std::vector<Head> heads_;
};

// Whether a text is written into a JSON string as it is: no quote, backslash or control byte.
// (Identifiers are valid UTF-8, which is written as it is.)
bool plainInJson(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

// Whether a reminder with these fields matches: a completed-reminders predicate takes completed
// ones with a completion date in its range (any, without a range); an open one takes those
// neither completed nor cancelled whose due instant is in its range (any, without a range).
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

}  // namespace

Status runQuery(const std::optional<std::string>& rootPath, const ReminderPredicate& predicate,
                ReminderArray& out) {
  // The lists' directories are listed on this thread while other threads read the files; the
  // reminders are then put in identifier order.
  out.clear();
  std::vector<QueryList> lists;
  if (Status listed = rootQueryLists(rootPath, predicate, lists); !listed.ok()) return listed;
  const size_t workers = workerCount();
  std::vector<std::vector<Found>> found(workers);
  const Status scanned = scanLists(
      lists, predicate, workers,
      [&](size_t worker, uint32_t list, std::string_view name, const ReminderFields& fields) {
        found[worker].push_back(
            {list, std::make_shared<VdirReminder>(lists[list].list, name, fields)});
      },
      [](size_t) {});
  if (!scanned.ok()) return scanned;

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

Status runRecordQuery(const std::optional<std::string>& rootPath,
                      const ReminderPredicate& predicate, RecordKind kind,
                      std::unique_ptr<RecordStream>& out) {
  std::vector<EncodedRun> runs;
  out = std::make_unique<MergedRecords>(std::vector<EncodedRun>());
  std::vector<QueryList> lists;
  if (Status listed = rootQueryLists(rootPath, predicate, lists); !listed.ok()) return listed;
  // Where an item's name starts in its record ({"id":"LIST/NAME"...), for lists whose
  // identifier is written as it is; EncodedRun::add checks that it is there.
  constexpr std::string_view kIdOpening = R"({"id":")";
  std::vector<size_t> nameAt(lists.size(), std::string::npos);
  for (size_t i = 0; i < lists.size(); ++i) {
    const std::string& id = lists[i].list->id();
    if (plainInJson(id)) nameAt[i] = kIdOpening.size() + id.size() + 1;
  }
  const size_t workers = workerCount();
  runs.resize(workers);
  std::vector<std::string> scratch(workers);
  const Status scanned = scanLists(
      lists, predicate, workers,
      [&](size_t worker, uint32_t list, std::string_view name, const ReminderFields& f) {
        std::string& record = scratch[worker];
        record.clear();
        const std::string& listId = lists[list].list->id();
        const std::optional<std::string_view> title =
            f.summary ? std::optional<std::string_view>(*f.summary) : std::nullopt;
        if (kind == RecordKind::kOpen) {
          appendOpenRecord(record, listId, name, title,
                           f.due ? std::optional(toComponents(*f.due)) : std::nullopt);
        } else {
          // A completed reminder without a completion date has no record.
          if (!f.completion) return;
          appendCompletedRecord(record, listId, name, title, *f.completion);
        }
        runs[worker].add(list, name, record, nameAt[list]);
      },
      [&](size_t worker) { runs[worker].sort(); });
  if (!scanned.ok()) return scanned;
  out = std::make_unique<MergedRecords>(std::move(runs));
  return Status();
}

}  // namespace reminders::vdir
