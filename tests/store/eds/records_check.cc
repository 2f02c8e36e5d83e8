// Checks, against the running daemons of its environment, that the records the desktop store
// encodes itself are byte for byte those the helper encodes from the reminders its fetch
// delivers, in the same order: for the open and the completed tasks (since the instant given),
// of every list and of the lists named.
//   eds_records_check SINCE [LIST...]
// Prints one line per query, "same N" or the two answers; exits 0 when every query agreed.
#include <cstdio>
#include <string>

#include "commands/reminder_record.h"
#include "store/completion_slot.h"
#include "store/eds/eds_store.h"
#include "text/utf.h"
#include "time/iso8601.h"

namespace {

using namespace reminders;

std::string fromReminders(Store& store, const ReminderPredicate& p, RecordKind kind) {
  auto slot = CompletionSlot<std::optional<ReminderArray>>::make();
  store.fetchRemindersMatchingPredicate(
      p, [slot](std::optional<ReminderArray> r, std::optional<StoreError>) { slot->deliver(r); });
  const auto delivered = slot->waitFor(std::chrono::seconds(30));
  if (!delivered || !*delivered) return "(no reminders)";
  std::string out;
  for (const auto& r : **delivered) {
    if (kind == RecordKind::kOpen) {
      if (r->isCompleted()) continue;
      appendOpenRecord(out, *r);
    } else {
      const auto at = r->completionDate();
      if (!at || *at < *p.start) continue;
      appendCompletedRecord(out, *r, *at);
    }
    out += '\n';
  }
  return out;
}

std::string fromRecords(Store& store, const ReminderPredicate& p, RecordKind kind) {
  auto slot = CompletionSlot<std::shared_ptr<RecordStream>>::make();
  if (!store.fetchRecordsMatchingPredicate(
          p, kind, [slot](std::unique_ptr<RecordStream> s, std::optional<StoreError>) {
            slot->deliver(std::shared_ptr<RecordStream>(std::move(s)));
          })) {
    return "(no records offered)";
  }
  const auto delivered = slot->waitFor(std::chrono::seconds(30));
  if (!delivered || !*delivered) return "(no records)";
  std::string out;
  std::string_view record;
  while ((*delivered)->next(record)) {
    out.append(record);
    out += '\n';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const auto since = parseInternetDateTime(utf16(argv[1]), InternetDateTime::kWholeSeconds);
  if (!since) return 2;
  auto platform = eds::makeEdsPlatform();
  auto store = platform->makeStore();
  std::optional<ListArray> lists;
  if (argc > 2) {
    lists.emplace();
    for (int i = 2; i < argc; ++i) {
      std::optional<StoreError> error;
      if (auto list = store->calendarWithIdentifier(utf16(argv[i]), error)) lists->push_back(list);
    }
  }
  bool same = true;
  for (const RecordKind kind : {RecordKind::kOpen, RecordKind::kCompleted}) {
    const ReminderPredicate p =
        kind == RecordKind::kOpen ? ReminderPredicate::incomplete(std::nullopt, std::nullopt, lists)
                                  : ReminderPredicate::completed(*since, std::nullopt, lists);
    const std::string a = fromReminders(*store, p, kind), b = fromRecords(*store, p, kind);
    if (a == b) {
      std::printf("same %zu\n", static_cast<size_t>(std::count(a.begin(), a.end(), '\n')));
    } else {
      same = false;
      std::printf("reminders:\n%srecords:\n%s", a.c_str(), b.c_str());
    }
  }
  std::fflush(stdout);
  std::_Exit(same ? 0 : 1);
}
