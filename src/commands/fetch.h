// Reminder queries: which lists a --lists value selects, and running a query with a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "answer/answer.h"
#include "store/store.h"

namespace reminders {

// Turns a --lists value into the lists to query. Absent or empty value: no restriction (returns
// nothing). Otherwise the value is split at every ",", each piece is trimmed of white space
// (space separators and tab; line breaks stay), empty pieces are skipped, each remaining piece is
// looked up by identifier as it stands, and lists that cannot hold reminders are skipped. The
// lists found keep the order of the value, repeats included. When none is found, returns an
// empty array and sets `emptySelection`; otherwise clears it. Ends the run only with "failed",
// when the store could not look a list up.
std::optional<ListArray> calendarsFromFlag(Store& store, const OptText& value,
                                           bool& emptySelection);

// Starts `predicate` on the store and waits for its completion, at most `deadline` from the
// moment the fetch call returned. Returns the delivered reminders in the store's order (an empty
// array when the store delivered none); ends the run with the "timeout" answer when the deadline
// passes first, and with "failed" when the store reports that the query failed. The fetch is never
// cancelled; a completion that comes later writes into state it co-owns and is harmless.
ReminderArray fetchReminders(Store& store, const ReminderPredicate& predicate,
                             std::chrono::nanoseconds deadline);

// The run of a read command (open, completed): the lists `listsValue` selects (see
// calendarsFromFlag) put into `predicate`, then the query, answered with the records of kind
// `kind` when the store encodes them itself, else with the records `write` adds for each
// delivered reminder in the store's order (it leaves out those it does not want, and never
// sees a null one). Ends the run with the empty-selection answer, "failed", the timeout answer
// after `deadline`, or the success answer.
[[noreturn]] void answerQuery(Store& store, const OptText& listsValue, ReminderPredicate predicate,
                              RecordKind kind, std::chrono::nanoseconds deadline,
                              const std::function<void(ArrayAnswer&, const Reminder&)>& write);

}  // namespace reminders
