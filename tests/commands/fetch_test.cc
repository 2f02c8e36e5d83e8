// Which lists a --lists value selects, and how a reminder query is waited for, seen through the
// two commands that query.
#include <gtest/gtest.h>

#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

using std::chrono::milliseconds;

const std::string kEmptySelection = R"({"ok":true,"data":[]})";
const std::vector<std::string> kCompletedSince = {"completed", "--since", "2024-01-01T00:00:00Z"};

// Reminder lists A, B; E a calendar of events; M holds events and reminders; R read-only;
// "L\n" an identifier that ends in a line feed.
void addFilterLists(FakePlatform& p) {
  p.addList(u"A", u"Alpha", u"Home");
  p.addList(u"B", u"Beta", u"Home");
  p.addList(u"E", u"Events", u"Home")->entityTypes_ = 1;
  p.addList(u"M", u"Mixed", u"Home")->entityTypes_ = 1 | kEntityMaskReminder;
  p.addList(u"R", u"Shared", u"Work")->writable_ = false;
  p.addList(u"L\n", u"Line", u"Home");
}

std::vector<std::string> lookups(const ChildResult& r) {
  std::vector<std::string> ids;
  for (const auto& rec : r.recordsOf("calendarWithIdentifier")) ids.push_back(rec["id"]);
  return ids;
}

struct FilterCase {
  const char* name;
  std::optional<std::string> lists;  // absent: no --lists flag
  // The lists the query was given (null: every list), or absent for the empty selection.
  std::optional<Json> calendars;
  std::vector<std::string> lookups;  // the identifiers asked of the store, in order
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class ListFilterTest : public ::testing::TestWithParam<std::tuple<FilterCase, bool>> {};

TEST_P(ListFilterTest, SelectsTheListsTheValueNames) {
  const auto& [c, completed] = GetParam();
  FakePlatform platform;
  addFilterLists(platform);
  std::vector<std::string> args = completed ? kCompletedSince : std::vector<std::string>{"open"};
  if (c.lists) {
    args.push_back("--lists");
    args.push_back(*c.lists);
  }
  const ChildResult r = runInChild(platform, args);
  EXPECT_EQ(lookups(r), c.lookups);
  const auto fetches = r.recordsOf("fetch");
  if (!c.calendars) {
    expectAnswer(r, kEmptySelection, 0);
    EXPECT_TRUE(fetches.empty());
    return;
  }
  expectAnswer(r, kEmptySelection, 0);  // the double holds no reminders
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0]["kind"], completed ? "completed" : "incomplete");
  EXPECT_EQ(fetches[0]["calendars"], *c.calendars);
}

const Json kEvery = nullptr;

INSTANTIATE_TEST_SUITE_P(
    Values, ListFilterTest,
    ::testing::Combine(
        ::testing::Values(FilterCase{"NoFlag", std::nullopt, kEvery, {}},
                          FilterCase{"EmptyValueIsNoRestriction", "", kEvery, {}},
                          FilterCase{"CommaAndBlank", "A, B", Json{"A", "B"}, {"A", "B"}},
                          FilterCase{"OtherBlanksTrimmed",
                                     "\xC2\xA0"
                                     "A\xE3\x80\x80,\tB\t",
                                     Json{"A", "B"},
                                     {"A", "B"}},
                          FilterCase{"OrderKept", "B,A", Json{"B", "A"}, {"B", "A"}},
                          FilterCase{"DuplicatesKept", "A,A", Json{"A", "A"}, {"A", "A"}},
                          FilterCase{"UnknownSkipped", "A,X", Json{"A"}, {"A", "X"}},
                          FilterCase{"EventsSkipped", "E,A", Json{"A"}, {"E", "A"}},
                          FilterCase{"OnlyEvents", "E", std::nullopt, {"E"}},
                          FilterCase{"EventsAndReminders", "M", Json{"M"}, {"M"}},
                          FilterCase{"ReadOnlyStays", "R", Json{"R"}, {"R"}},
                          FilterCase{"LineFeedIsPartOfTheIdentifier", "L\n", Json{"L\n"}, {"L\n"}},
                          FilterCase{"LineFeedNotTrimmed", " A\n", std::nullopt, {"A\n"}},
                          FilterCase{"CarriageReturnNotTrimmed", "\rA", std::nullopt, {"\rA"}},
                          FilterCase{"CaseKept", "a", std::nullopt, {"a"}},
                          FilterCase{"OnlyCommasAndBlanks", " , ,\t,\xC2\xA0", std::nullopt, {}},
                          FilterCase{"EmptyPiecesSkipped", ",,A,,", Json{"A"}, {"A"}},
                          FilterCase{"OnlyUnknown", "X,Y", std::nullopt, {"X", "Y"}}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_completed" : "_open");
    });

TEST(ListFilter, LastListsFlagWins) {
  FakePlatform platform;
  addFilterLists(platform);
  const ChildResult r = runInChild(platform, {"open", "--lists", "A", "--lists", "B"});
  expectAnswer(r, kEmptySelection, 0);
  ASSERT_EQ(r.recordsOf("fetch").size(), 1u);
  EXPECT_EQ(r.recordsOf("fetch")[0]["calendars"], Json{"B"});
}

TEST(Fetch, StoreThatDeliversNoArrayMeansNoReminders) {
  for (const auto& args : {std::vector<std::string>{"open"}, kCompletedSince}) {
    FakePlatform platform;
    platform.fetchResult = std::nullopt;
    const ChildResult r = runInChild(platform, args);
    expectAnswer(r, kEmptySelection, 0);
    EXPECT_EQ(r.recordsOf("fetch").size(), 1u);
  }
}

TEST(Fetch, WaitsForACompletionThatComesWithinTheDeadline) {
  FakePlatform platform;
  const auto list = platform.addList(u"A", u"Alpha", u"Home");
  platform.fetchResult = ReminderArray{platform.addReminder(u"r1", u"Milk", list)};
  platform.fetchDelivery = Delivery::after(milliseconds(50));
  const ChildResult r = runInChild(platform, {"open"});
  expectAnswer(r, R"({"ok":true,"data":[{"id":"r1","title":"Milk","group":"A","due":null}]})", 0);
}

TEST(Fetch, TimesOutWhenTheStoreNeverAnswers) {
  for (const auto& args : {std::vector<std::string>{"open"}, kCompletedSince}) {
    FakePlatform platform;
    platform.fetchDelivery = Delivery::never();
    const ChildResult r =
        runInChild(platform, args, {kTestDeadlines.accessRequest, milliseconds(100)});
    expectAnswer(r, kTimeout, 1);
    EXPECT_EQ(r.recordsOf("fetch").size(), 1u);
  }
}

TEST(Fetch, AnswerThatComesJustAfterTheDeadlineIsTooLate) {
  FakePlatform platform;
  const auto list = platform.addList(u"A", u"Alpha", u"Home");
  platform.fetchResult = ReminderArray{platform.addReminder(u"r1", u"Milk", list)};
  // Late by a margin that a loaded machine cannot close; the answer is written at the deadline
  // either way, so the margin costs no time.
  platform.fetchDelivery = Delivery::after(milliseconds(400));
  const ChildResult r =
      runInChild(platform, {"open"}, {kTestDeadlines.accessRequest, milliseconds(100)});
  expectAnswer(r, kTimeout, 1);
}

}  // namespace
}  // namespace reminders::testing
