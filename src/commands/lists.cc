#include "commands/lists.h"

#include <algorithm>
#include <vector>

#include "answer/answer.h"
#include "answer/json_safe.h"
#include "commands/store_failure.h"
#include "text/collation.h"

namespace reminders {
namespace {

struct SortEntry {
  // The titles as the store gave them: the order is decided before any repair for JSON.
  Text account;
  Text name;
  std::shared_ptr<ReminderList> list;
};

}  // namespace

void cmdLists(Store& store) {
  std::vector<SortEntry> entries;
  std::optional<StoreError> error;
  std::optional<ListArray> lists = store.calendarsForEntityType(kEntityTypeReminder, error);
  if (error) failFromStore(error, kStoreUnreadable);
  for (auto& list : lists.value_or(ListArray{})) {
    if (!list) continue;
    entries.push_back(
        {list->sourceTitle().value_or(Text()), list->title().value_or(Text()), std::move(list)});
  }

  const LocalizedComparison order;
  std::sort(entries.begin(), entries.end(), [&order](const SortEntry& a, const SortEntry& b) {
    const int byAccount = order.compare(a.account, b.account);
    if (byAccount != 0) return byAccount < 0;
    return order.compare(a.name, b.name) < 0;
  });

  Json data = Json::array();
  for (SortEntry& e : entries) {
    data.push_back(Json{{"id", jsonText(jsonSafe(e.list->calendarIdentifier()))},
                        {"name", jsonText(jsonSafe(std::move(e.name)))},
                        {"account", jsonText(jsonSafe(std::move(e.account)))},
                        {"readOnly", e.list->allowsContentModifications() ? 0 : 1}});
  }
  ok(std::move(data));
}

}  // namespace reminders
