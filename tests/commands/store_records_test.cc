// `open` and `completed` against a store that encodes the answer's records itself: the records
// go out as the store hands them over, in one line, however many there are.
#include <gtest/gtest.h>

#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

std::string joined(const std::vector<std::string>& records) {
  std::string out;
  for (const std::string& r : records) out += (out.empty() ? "" : ",") + r;
  return out;
}

// Enough records that the line goes out in several pieces.
std::vector<std::string> manyRecords() {
  std::vector<std::string> records;
  for (int i = 0; i < 5000; ++i) {
    records.push_back(R"({"id":"a/b/)" + std::to_string(i) +
                      R"(","title":"Reminder","group":"a/b","due":null})");
  }
  return records;
}

struct RecordsCase {
  const char* name;
  std::optional<std::vector<std::string>> records;  // absent: a null stream
};

void PrintTo(const RecordsCase& c, std::ostream* os) { *os << c.name; }

class StoreRecordsTest : public ::testing::TestWithParam<RecordsCase> {};

TEST_P(StoreRecordsTest, OpenAnswersWithTheStoresRecords) {
  FakePlatform platform;
  platform.encodedRecords = GetParam().records;
  const ChildResult r = runInChild(platform, {"open"});
  expectAnswer(r,
               R"({"ok":true,"data":[)" +
                   joined(GetParam().records.value_or(std::vector<std::string>{})) + "]}",
               0);
  const auto fetches = r.recordsOf("fetchRecords");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0]["kind"], "incomplete");
  EXPECT_EQ(fetches[0]["records"], "open");
  EXPECT_TRUE(r.recordsOf("fetch").empty());
}

INSTANTIATE_TEST_SUITE_P(Streams, StoreRecordsTest,
                         ::testing::Values(RecordsCase{"None", std::vector<std::string>{}},
                                           RecordsCase{"NullStream", std::nullopt},
                                           RecordsCase{"One",
                                                       std::vector<std::string>{R"({"id":"x"})"}},
                                           RecordsCase{"ManyInPieces", manyRecords()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoreRecords, CompletedAsksForCompletedRecordsSinceTheInstant) {
  FakePlatform platform;
  const auto home = platform.addList(u"L1", u"Home", u"iCloud");
  platform.encodedRecords = std::vector<std::string>{R"({"id":"r1"})", R"({"id":"r2"})"};
  const ChildResult r =
      runInChild(platform, {"completed", "--since", "2024-03-01T00:00:00Z", "--lists", "L1"});
  expectAnswer(r, R"({"ok":true,"data":[{"id":"r1"},{"id":"r2"}]})", 0);
  const auto fetches = r.recordsOf("fetchRecords");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0]["kind"], "completed");
  EXPECT_EQ(fetches[0]["records"], "completed");
  EXPECT_EQ(fetches[0]["start"], 1709251200000000);
  EXPECT_EQ(fetches[0]["calendars"], Json::array({"L1"}));
}

TEST(StoreRecords, AFailedRecordQueryAnswersWithTheStoresWords) {
  FakePlatform platform;
  platform.encodedRecords = std::vector<std::string>{R"({"id":"r1"})"};
  platform.fetchError = StoreError{u"Could not read the list \"a/b\": Too many open files."};
  const ChildResult r = runInChild(platform, {"open"});
  expectAnswer(r,
               R"({"ok":false,"code":"failed",)"
               R"("message":"Could not read the list \"a/b\": Too many open files."})",
               1);
}

TEST(StoreRecords, ARecordQueryThatNeverAnswersTimesOut) {
  FakePlatform platform;
  platform.encodedRecords = std::vector<std::string>{};
  platform.fetchDelivery = Delivery::never();
  const ChildResult r = runInChild(platform, {"open"},
                                   {kTestDeadlines.accessRequest, std::chrono::milliseconds(100)});
  expectAnswer(r, R"({"ok":false,"code":"timeout","message":"Reminders did not answer in time."})",
               1);
}

}  // namespace
}  // namespace reminders::testing
