// The store's query: the reminders of some or all lists that match a predicate, read on one
// thread per available core (at most eight), in identifier order.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "store/outcome.h"
#include "store/store.h"
#include "store/vdir/item_reader.h"

namespace reminders::vdir {

// The reminders of the store at `root` that match, ordered by identifier compared by its UTF-8
// bytes (that is, by code point): those of the predicate's lists of this store when it names
// lists, else of every list. Empty when there is no root or nothing is there. Files that cannot
// be used (see unusableFile) or may not be read are skipped, and so are lists and accounts whose
// entries may not be listed; any other failure to list or read fails the query. The files are
// read on as many threads as can be started, down to none but the calling one.
Outcome runQuery(const std::optional<std::string>& root, const ReminderPredicate& predicate,
                 ReminderArray& reminders);

// The same query with each matching reminder's answer record of kind `kind` encoded on the
// reading threads (see answer/records.h), byte for byte the record the helper would
// encode from the reminder runQuery delivers; the records come out in identifier order. A
// completed reminder without a completion date has no completed record. Fails as runQuery
// fails; `records` then holds none.
Outcome runRecordQuery(const std::optional<std::string>& root, const ReminderPredicate& predicate,
                       RecordKind kind, std::unique_ptr<RecordStream>& records);

}  // namespace reminders::vdir
