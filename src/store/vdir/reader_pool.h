// The readers of a query of the local store: the item files of its lists read on up to one
// thread per available core (at most eight), and the reminders among them that match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "store/outcome.h"
#include "store/store.h"
#include "store/vdir/item_reader.h"
#include "store/vdir/query_lists.h"

namespace reminders::vdir {

// How many threads read a query's files: one per core the process may run on, within reason.
size_t workerCount();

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
Outcome scanLists(const std::vector<QueryList>& lists, const ReminderPredicate& predicate,
                  size_t workers, const OnMatch& onMatch,
                  const std::function<void(size_t)>& onDone);

}  // namespace reminders::vdir
