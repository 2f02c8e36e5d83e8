#include "store/vdir/query.h"

#include <algorithm>

#include "answer/records.h"
#include "store/vdir/item_reader.h"
#include "store/vdir/reader_pool.h"
#include "store/vdir/record_merge.h"
#include "store/vdir/reminder.h"

namespace reminders::vdir {
namespace {

struct Found {
  uint32_t list;
  std::shared_ptr<VdirReminder> reminder;
};

// Whether a text is written into a JSON string as it is: no quote, backslash or control byte.
// (Identifiers are valid UTF-8, which is written as it is.)
bool plainInJson(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

}  // namespace

Outcome runQuery(const std::optional<std::string>& rootPath, const ReminderPredicate& predicate,
                 ReminderArray& out) {
  // The lists' directories are listed on this thread while other threads read the files; the
  // reminders are then put in identifier order.
  out.clear();
  std::vector<QueryList> lists;
  if (Outcome listed = rootQueryLists(rootPath, predicate, lists); !listed.ok()) return listed;
  const size_t workers = workerCount();
  std::vector<std::vector<Found>> found(workers);
  const Outcome scanned = scanLists(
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
  return Outcome();
}

Outcome runRecordQuery(const std::optional<std::string>& rootPath,
                       const ReminderPredicate& predicate, RecordKind kind,
                       std::unique_ptr<RecordStream>& out) {
  std::vector<EncodedRun> runs;
  out = std::make_unique<MergedRecords>(std::vector<EncodedRun>());
  std::vector<QueryList> lists;
  if (Outcome listed = rootQueryLists(rootPath, predicate, lists); !listed.ok()) return listed;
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
  const Outcome scanned = scanLists(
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
  return Outcome();
}

}  // namespace reminders::vdir
