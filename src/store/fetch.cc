#include "store/fetch.h"

#include "answer/answer.h"
#include "store/completion_slot.h"
#include "store/store_failure.h"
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

void answerEmptySelection() { ok(Json::array()); }

ReminderArray fetchReminders(Store& store, const ReminderPredicate& predicate,
                             std::chrono::nanoseconds deadline) {
  struct Delivered {
    ReminderArray reminders;
    std::optional<StoreError> error;
  };
  auto slot = CompletionSlot<Delivered>::make();
  store.fetchRemindersMatchingPredicate(
      predicate, [slot](std::optional<ReminderArray> reminders, std::optional<StoreError> error) {
        slot->deliver({std::move(reminders).value_or(ReminderArray{}), std::move(error)});
      });
  std::optional<Delivered> delivered = slot->waitFor(deadline);
  if (!delivered) fail("timeout", u"Reminders did not answer in time.");
  if (delivered->error) failFromStore(delivered->error, kStoreUnreadable);
  return std::move(delivered->reminders);
}

std::optional<std::shared_ptr<RecordStream>> fetchRecords(Store& store,
                                                          const ReminderPredicate& predicate,
                                                          RecordKind kind,
                                                          std::chrono::nanoseconds deadline) {
  struct Delivered {
    std::shared_ptr<RecordStream> records;
    std::optional<StoreError> error;
  };
  auto slot = CompletionSlot<Delivered>::make();
  const bool started = store.fetchRecordsMatchingPredicate(
      predicate, kind,
      [slot](std::unique_ptr<RecordStream> records, std::optional<StoreError> error) {
        slot->deliver({std::shared_ptr<RecordStream>(std::move(records)), std::move(error)});
      });
  if (!started) return std::nullopt;
  std::optional<Delivered> delivered = slot->waitFor(deadline);
  if (!delivered) fail("timeout", u"Reminders did not answer in time.");
  if (delivered->error) failFromStore(delivered->error, kStoreUnreadable);
  return std::move(delivered->records);
}

void answerRecordsFromStore(Store& store, const ReminderPredicate& predicate, RecordKind kind,
                            std::chrono::nanoseconds deadline) {
  const std::optional<std::shared_ptr<RecordStream>> records =
      fetchRecords(store, predicate, kind, deadline);
  if (!records) return;
  RecordStream* stream = records->get();
  emitRecordArray(
      [stream](std::string_view& record) { return stream != nullptr && stream->next(record); });
}

}  // namespace reminders
