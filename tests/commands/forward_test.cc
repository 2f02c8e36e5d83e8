// forward as the host runs it: the due text, the order of the checks, and what reaches the store
// (due, start and alarms) in real time zones.
#include <gtest/gtest.h>

#include "commands/change_fixture.h"
#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

std::string dueRefused(const std::string& text) {
  return nlohmann::ordered_json{
      {"ok", false},
      {"code", "bad-args"},
      {"message", "--due must be a real YYYY-MM-DD day, got \"" + text + "\"."}}
      .dump();
}

ChildResult forward(FakePlatform& platform, const std::string& due, const std::string& zone) {
  return runInChild(platform, {"forward", "--id", "R", "--due", due}, kTestDeadlines,
                    {{"TZ", zone}});
}

struct DueTextCase {
  const char* name;
  std::string text;
  bool accepted;
  std::string zone = "Europe/Berlin";
};

class DueTextTest : public ::testing::TestWithParam<DueTextCase> {};

TEST_P(DueTextTest, AcceptsOnlyRealDays) {
  const DueTextCase& c = GetParam();
  OneReminder f;
  const ChildResult r = forward(f.platform, c.text, c.zone);
  if (!c.accepted) {
    expectAnswer(r, dueRefused(c.text), 1);
    EXPECT_TRUE(r.recordsOf("calendarItemWithIdentifier").empty());
    return;
  }
  expectAnswer(r, kSaved, 0);
  const auto saves = r.recordsOf("save");
  ASSERT_EQ(saves.size(), 1u);
  const auto number = [&](size_t from, size_t count) {
    return std::stoll(c.text.substr(from, count));
  };
  EXPECT_EQ(saves[0]["reminder"]["due"],
            componentsJson(gregorian(dayComponents(number(0, 4), number(5, 2), number(8, 2)))));
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, DueTextTest,
    ::testing::Values(DueTextCase{"LeapDay", "2024-02-29", true},
                      DueTextCase{"LeapDayOfACentury", "2000-02-29", true},
                      // Before the 1582 cutover the calendar is Julian, where 1500 is a leap year.
                      DueTextCase{"JulianLeapDay", "1500-02-29", true},
                      DueTextCase{"LastJulianDay", "1582-10-04", true},
                      DueTextCase{"FirstGregorianDay", "1582-10-15", true},
                      DueTextCase{"FirstYear", "0001-01-01", true},
                      DueTextCase{"LastDay", "9999-12-31", true},
                      // The zone skips this midnight (the day starts at 01:00); the day exists.
                      DueTextCase{"DayWithoutMidnight", "2024-09-08", true, "America/Santiago"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Refused, DueTextTest,
    ::testing::Values(
        DueTextCase{"CommonYearLeapDay", "2023-02-29", false},
        DueTextCase{"CenturyLeapDay", "1900-02-29", false},
        DueTextCase{"April31", "2024-04-31", false}, DueTextCase{"Month13", "2024-13-01", false},
        DueTextCase{"Month00", "2024-00-10", false}, DueTextCase{"Day00", "2024-01-00", false},
        DueTextCase{"Day32", "2024-01-32", false}, DueTextCase{"YearZero", "0000-01-01", false},
        // Dropped when the Gregorian calendar replaced the Julian one.
        DueTextCase{"CutoverGap", "1582-10-10", false},
        // Samoa skipped this whole day when it moved across the date line.
        DueTextCase{"DaySkippedByTheZone", "2011-12-30", false, "Pacific/Apia"},
        DueTextCase{"OneDigitMonthAndDay", "2024-2-5", false},
        DueTextCase{"TwoDigitYear", "24-02-05", false},
        DueTextCase{"FiveDigitYear", "20240-02-05", false},
        DueTextCase{"Slashes", "2024/02/05", false},
        DueTextCase{"WithTime", "2024-02-05T09:00", false},
        DueTextCase{"BlankBefore", " 2024-02-05", false},
        DueTextCase{"BlankAfter", "2024-02-05 ", false},
        DueTextCase{"FinalLineFeed", "2024-02-05\n", false},
        DueTextCase{"FinalCarriageReturn", "2024-02-05\r", false},
        DueTextCase{"SignedYear", "+2024-02-05", false},
        DueTextCase{"ArabicIndicDigits",
                    "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-\xD9\xA0\xD9\xA2-\xD9\xA0\xD9\xA5", false},
        DueTextCase{"FullwidthDigits",
                    "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-\xEF\xBC\x90\xEF\xBC\x92-"
                    "\xEF\xBC\x90\xEF\xBC\x95",
                    false},
        DueTextCase{"OneFullwidthDigit", "2024-02-0\xEF\xBC\x95", false},
        DueTextCase{"QuoteInside", "2024-\"2-05", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrderCase {
  const char* name;
  std::vector<std::string> args;
  std::string line;
};

class ForwardOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ForwardOrderTest, DueIsCheckedFirst) {
  OneReminder f;
  const ChildResult r = runInChild(f.platform, GetParam().args);
  expectAnswer(r, GetParam().line, 1);
  EXPECT_TRUE(r.recordsOf("save").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Checks, ForwardOrderTest,
    ::testing::Values(
        OrderCase{"NoFlags", {"forward"}, badArgs(R"(The flag \"--due\" is required.)")},
        OrderCase{
            "OnlyId", {"forward", "--id", "R"}, badArgs(R"(The flag \"--due\" is required.)")},
        OrderCase{"EmptyDue",
                  {"forward", "--due", "", "--id", "R"},
                  badArgs(R"(The flag \"--due\" is required.)")},
        OrderCase{"BadDueWithoutId", {"forward", "--due", "tomorrow"}, dueRefused("tomorrow")},
        OrderCase{"BadDueBeforeUnknownId",
                  {"forward", "--due", "2024-02-30", "--id", "nope"},
                  dueRefused("2024-02-30")},
        OrderCase{"GoodDueWithoutId",
                  {"forward", "--due", "2024-03-12"},
                  badArgs(R"(The flag \"--id\" is required.)")},
        OrderCase{
            "GoodDueUnknownId", {"forward", "--due", "2024-03-12", "--id", "nope"}, kNotFound}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reminders::testing
