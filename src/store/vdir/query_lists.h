// The lists a query of the local store reads, each with its directory open for the readers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/outcome.h"
#include "store/store.h"
#include "store/vdir/directory.h"
#include "store/vdir/file_read.h"
#include "store/vdir/layout.h"
#include "store/vdir/reminder.h"
#include "store/vdir/thread_limits.h"

namespace reminders::vdir {

// One list of a query.
struct QueryList {
  std::shared_ptr<VdirList> list;
  Fd dir;
};

// The lists of a query below the store's root, with this thread's own descriptor table; none
// when the store has no root or its folder is not there. The lists are ordered so that their
// items' identifiers are: every item of a list shares the prefix "ACCOUNT/LIST/", and no such
// prefix is a prefix of another, so ordering the lists by it and the items by name orders all
// identifiers.
Outcome rootQueryLists(const std::optional<std::string>& root, const ReminderPredicate& predicate,
                       std::vector<QueryList>& lists);

}  // namespace reminders::vdir
