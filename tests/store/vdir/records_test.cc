// The records the local store encodes itself against those the helper encodes from the
// reminders the same query delivers: same bytes, same order, whatever the names and titles.
#include <future>

#include "commands/reminder_record.h"
#include "store_fixture.h"

namespace reminders::vdir::testing {
namespace {

std::vector<std::string> storeRecords(Store& store, const ReminderPredicate& predicate,
                                      RecordKind kind) {
  std::promise<std::unique_ptr<RecordStream>> delivered;
  auto result = delivered.get_future();
  EXPECT_TRUE(store.fetchRecordsMatchingPredicate(
      predicate, kind, [&](std::unique_ptr<RecordStream> records, std::optional<StoreError> error) {
        EXPECT_FALSE(error.has_value());
        delivered.set_value(std::move(records));
      }));
  EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::vector<std::string> out;
  const std::unique_ptr<RecordStream> records = result.get();
  std::string_view record;
  while (records && records->next(record)) out.emplace_back(record);
  return out;
}

// What the open and completed commands encode from the delivered reminders.
std::vector<std::string> helperRecords(const ReminderArray& reminders, RecordKind kind) {
  std::vector<std::string> out;
  for (const auto& r : reminders) {
    std::string record;
    if (kind == RecordKind::kOpen) {
      appendOpenRecord(record, *r);
    } else {
      if (!r->completionDate()) continue;
      appendCompletedRecord(record, *r, *r->completionDate());
    }
    out.push_back(record);
  }
  return out;
}

class RecordsTest : public StoreTest {
 protected:
  void expectSameRecords(const ReminderPredicate& predicate, RecordKind kind, size_t expected) {
    auto s = store();
    const std::vector<std::string> fromStore = storeRecords(*s, predicate, kind);
    EXPECT_EQ(fromStore, helperRecords(fetch(*s, predicate), kind));
    EXPECT_EQ(fromStore.size(), expected);
  }
};

TEST_F(RecordsTest, AwkwardNamesAndTitlesAsTheHelperWritesThem) {
  const std::vector<std::string> lists = {"a/b", "a/b-c", "w\"x/l\\m", "gr\xC3\xBC\xC3\x9F/\x01"};
  const std::vector<std::string> names = {"plain",     "q\"uote",         "back\\slash",
                                          "tab\tname", "\xE2\x80\xA8sep", "\xF0\x9F\x98\x80"};
  const std::vector<std::string> titles = {
      "SUMMARY:Pay rent\\, now\n", "SUMMARY:caf\xE9 \xED\xA0\x80 \xC3\n",
      "SUMMARY:say \"hi\"\\nand \\\\ more\n", "", "SUMMARY:\xE2\x80\xA8\x7F\n"};
  size_t open = 0, completed = 0;
  for (size_t l = 0; l < lists.size(); ++l) {
    for (size_t n = 0; n < names.size(); ++n) {
      const size_t i = l * names.size() + n;
      std::string lines = titles[i % titles.size()];
      if (i % 3 == 0) {
        lines += "STATUS:COMPLETED\nCOMPLETED:20240312T081500Z\n";
        ++completed;
      } else if (i % 3 == 1) {
        lines += "DUE;VALUE=DATE:2024041" + std::to_string(i % 10) + "\n";
        ++open;
      } else {
        lines += "DUE;TZID=Europe/Berlin:20240401T233000\n";
        ++open;
      }
      write(lists[l] + "/" + names[n] + ".ics", todoFile(lines));
    }
  }
  // Completed without a date: in the completed query, but with no record.
  write("a/b/undated.ics", todoFile("STATUS:COMPLETED\n"));
  expectSameRecords(ReminderPredicate::incomplete(std::nullopt, std::nullopt, std::nullopt),
                    RecordKind::kOpen, open);
  expectSameRecords(ReminderPredicate::completed(std::nullopt, std::nullopt, std::nullopt),
                    RecordKind::kCompleted, completed);
}

TEST_F(RecordsTest, ManyFilesOverManyListsMergeInIdentifierOrder) {
  for (int i = 0; i < 700; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "acc%d/l%d/%04d.ics", i % 2, i % 7, (i * 7919) % 1000);
    write(name, todoFile(i % 5 == 0 ? "STATUS:COMPLETED\nCOMPLETED:20240312T081500Z\n"
                                    : "SUMMARY:open " + std::to_string(i) + "\n"));
  }
  expectSameRecords(ReminderPredicate::incomplete(std::nullopt, std::nullopt, std::nullopt),
                    RecordKind::kOpen, 560);
  const Instant since = Instant(std::chrono::seconds(1710201600));  // 2024-03-12T00:00:00Z
  expectSameRecords(ReminderPredicate::completed(since, std::nullopt, std::nullopt),
                    RecordKind::kCompleted, 140);
}

// Names alike in their first eight bytes and beyond, and names that begin others: the merge
// key of the first bytes decides only where they differ.
TEST_F(RecordsTest, NamesWithLongCommonBeginningsMergeInIdentifierOrder) {
  std::vector<std::string> names = {"ab", "ab-c", "abcdefgh", "abcdefg", "abcdefgh-"};
  for (int i = 0; i < 300; ++i) names.push_back("reminder-" + std::to_string(i * 7919 % 1000));
  for (const char* list : {"a/l", "a/l2"}) {
    for (const std::string& name : names)
      write(std::string(list) + "/" + name + ".ics", todoFile(""));
  }
  expectSameRecords(ReminderPredicate::incomplete(std::nullopt, std::nullopt, std::nullopt),
                    RecordKind::kOpen, 2 * names.size());
}

TEST_F(RecordsTest, KeepsToTheGivenLists) {
  write("a/one/x.ics", todoFile(""));
  write("a/two/y.ics", todoFile(""));
  write("b/three/z.ics", todoFile(""));
  auto s = store();
  const auto two = list(*s, u"a/two");
  const auto three = list(*s, u"b/three");
  ASSERT_TRUE(two && three);
  expectSameRecords(
      ReminderPredicate::incomplete(std::nullopt, std::nullopt, ListArray{three, two, three}),
      RecordKind::kOpen, 2);
  expectSameRecords(ReminderPredicate::incomplete(std::nullopt, std::nullopt, ListArray{}),
                    RecordKind::kOpen, 0);
}

}  // namespace
}  // namespace reminders::vdir::testing
