#include "commands/fetch.h"

#include "answer/answer.h"
#include "answer/records.h"
#include "commands/store_failure.h"
#include "store/completion_slot.h"
#include "text/white_space.h"

namespace reminders {

std::optional<ListArray> calendarsFromFlag(Store& store, const OptText& value,
                                           bool& emptySelection) {
  emptySelection = false;
  if (!value || value->empty()) return std::nullopt;

  ListArray selected;
  size_t start = 0;
  while (start <= value->size()) {
    size_t end = value->find(u',', start);
    if (end == Text::npos) end = value->size();
    const Text piece = trimWhiteSpace(value->substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    std::optional<StoreError> error;
    std::shared_ptr<ReminderList> list = store.calendarWithIdentifier(piece, error);
    if (error) failFromStore(error, kStoreUnreadable);
    if (!list || (list->allowedEntityTypes() & kEntityMaskReminder) == 0) continue;
    selected.push_back(std::move(list));
  }
  emptySelection = selected.empty();
  return selected;
}

namespace {

template <class T>
struct Delivered {
  T value;
  std::optional<StoreError> error;
};

// What the store delivered into `slot` within `deadline`; ends the run with the "timeout" answer
// when nothing came in time, and with "failed" when the store reports that the query failed.
template <class T>
T awaitDelivery(CompletionSlot<Delivered<T>>& slot, std::chrono::nanoseconds deadline) {
  std::optional<Delivered<T>> delivered = slot.waitFor(deadline);
  if (!delivered) fail("timeout", u"Reminders did not answer in time.");
  if (delivered->error) failFromStore(delivered->error, kStoreUnreadable);
  return std::move(delivered->value);
}

// Like fetchReminders, for a store that encodes the records of kind `kind` itself: returns them
// (null when the store delivered none), or nothing when the store does not offer that (nothing
// was started then). Ends the run with the "timeout" answer when the deadline passes first, and
// with "failed" and the store's words when the query failed.
std::optional<std::shared_ptr<RecordStream>> fetchRecords(Store& store,
                                                          const ReminderPredicate& predicate,
                                                          RecordKind kind,
                                                          std::chrono::nanoseconds deadline) {
  auto slot = CompletionSlot<Delivered<std::shared_ptr<RecordStream>>>::make();
  const bool started = store.fetchRecordsMatchingPredicate(
      predicate, kind,
      [slot](std::unique_ptr<RecordStream> records, std::optional<StoreError> error) {
        slot->deliver({std::shared_ptr<RecordStream>(std::move(records)), std::move(error)});
      });
  if (!started) return std::nullopt;
  return awaitDelivery(*slot, deadline);
}

// The answer for a --lists value that selects nothing: {"ok":true,"data":[]}, exit status 0.
[[noreturn]] void answerEmptySelection() { ok(Json::array()); }

// When the store encodes the records of kind `kind` itself: runs the query that way and ends the
// run with the success answer of those records (or the timeout answer). Returns, having started
// nothing, when the store does not offer that.
void answerRecordsFromStore(Store& store, const ReminderPredicate& predicate, RecordKind kind,
                            std::chrono::nanoseconds deadline) {
  const std::optional<std::shared_ptr<RecordStream>> records =
      fetchRecords(store, predicate, kind, deadline);
  if (!records) return;
  RecordStream* stream = records->get();
  emitRecordArray(
      [stream](std::string_view& record) { return stream != nullptr && stream->next(record); });
}

}  // namespace

ReminderArray fetchReminders(Store& store, const ReminderPredicate& predicate,
                             std::chrono::nanoseconds deadline) {
  auto slot = CompletionSlot<Delivered<ReminderArray>>::make();
  store.fetchRemindersMatchingPredicate(
      predicate, [slot](std::optional<ReminderArray> reminders, std::optional<StoreError> error) {
        slot->deliver({std::move(reminders).value_or(ReminderArray{}), std::move(error)});
      });
  return awaitDelivery(*slot, deadline);
}

void answerQuery(Store& store, const OptText& listsValue, ReminderPredicate predicate,
                 RecordKind kind, std::chrono::nanoseconds deadline,
                 const std::function<void(ArrayAnswer&, const Reminder&)>& write) {
  bool emptySelection = false;
  predicate.calendars = calendarsFromFlag(store, listsValue, emptySelection);
  if (emptySelection) answerEmptySelection();

  answerRecordsFromStore(store, predicate, kind, deadline);
  ReminderArray reminders = fetchReminders(store, predicate, deadline);

  ArrayAnswer answer(reminders.size(), kRecordBytesHint);
  for (auto& delivered : reminders) {
    // Taken out of the array so each reminder is let go once its record is written.
    const std::shared_ptr<Reminder> reminder = std::move(delivered);
    if (reminder) write(answer, *reminder);
  }
  answer.finish();
}

}  // namespace reminders
