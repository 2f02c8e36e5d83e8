// `open`: the incomplete reminders with their due days, as the host reads them.
#include <gtest/gtest.h>

#include "support/child_run.h"
#include "support/expect.h"
#include "text/utf.h"

namespace reminders::testing {
namespace {

constexpr int64_t kU = kUndefinedComponent;

DateComponents ymd(int64_t y, int64_t m, int64_t d) {
  DateComponents c;
  c.year = y;
  c.month = m;
  c.day = d;
  return c;
}

TEST(Open, ReportsTheDeliveredIncompleteRemindersInTheStoreOrder) {
  FakePlatform platform;
  const auto home = platform.addList(u"L1", u"Home", u"iCloud");
  const auto work = platform.addList(u"L2", u"Work", u"iCloud");
  const auto zebra = platform.addReminder(u"r3", u"Zebra", work);
  zebra->due_ = ymd(2030, 1, 1);
  const auto done = platform.addReminder(u"r0", u"Done already", home);
  done->completed_ = true;
  const auto apple = platform.addReminder(u"r1", u"Apple", home);
  apple->due_ = ymd(2020, 6, 30);
  const auto orphan = platform.addReminder(u"r2", std::nullopt, nullptr);
  const auto broken = platform.addReminder(u"r\xD800", u"a\xDC00z", home);
  platform.fetchResult = ReminderArray{zebra, done, apple, orphan, broken};

  const ChildResult r = runInChild(platform, {"open"});
  expectAnswer(r,
               R"({"ok":true,"data":[)"
               R"({"id":"r3","title":"Zebra","group":"L2","due":"2030-01-01"},)"
               R"({"id":"r1","title":"Apple","group":"L1","due":"2020-06-30"},)"
               R"({"id":"r2","title":"","group":"","due":null},)"
               "{\"id\":\"r\xEF\xBF\xBD\",\"title\":\"a\xEF\xBF\xBDz\",\"group\":\"L1\","
               "\"due\":null}]}",
               0);
  const auto fetches = r.recordsOf("fetch");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0], (Json{{"event", "fetch"},
                              {"kind", "incomplete"},
                              {"start", nullptr},
                              {"end", nullptr},
                              {"calendars", nullptr}}));
}

TEST(Open, WritesTheDueDayFromTheFieldsAsStored) {
  DateComponents withTime = ymd(2024, 3, 5);
  withTime.hour = 9;
  withTime.minute = 45;
  withTime.timeZone = "Pacific/Kiritimati";
  withTime.calendar = kGregorianCalendar;
  const struct {
    std::optional<DateComponents> due;
    Json expected;
  } cases[] = {
      {withTime, "2024-03-05"},
      {ymd(987, 12, 1), "0987-12-01"},
      {ymd(2024, 3, kU), nullptr},
      {ymd(kU, 3, 5), nullptr},
      {ymd(2024, kU, 5), nullptr},
      {std::nullopt, nullptr},
      {DateComponents{}, nullptr},
      // Not checked against a calendar, and never cut.
      {ymd(2024, 13, 40), "2024-13-40"},
      {ymd(2024, 2, 100), "2024-02-100"},
      {ymd(0, 0, 0), "0000-00-00"},
      {ymd(12345, 1, 2), "12345-01-02"},
      // Negative fields as printf writes them: the sign counts toward the width.
      {ymd(-5, -1, 1), "-005--1-01"},
      {ymd(INT64_MIN, 1, 1), "-9223372036854775808-01-01"},
      {ymd(kU - 1, kU - 1, kU - 1), "9223372036854775806-9223372036854775806-9223372036854775806"},
  };
  FakePlatform platform;
  ReminderArray delivered;
  for (size_t k = 0; k < std::size(cases); ++k) {
    const auto reminder = platform.addReminder(utf16(std::to_string(k)), u"t", nullptr);
    reminder->due_ = cases[k].due;
    delivered.push_back(reminder);
  }
  platform.fetchResult = delivered;
  const ChildResult r = runInChild(platform, {"open"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  const Json data = r.answer()["data"];
  ASSERT_EQ(data.size(), std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_EQ(data[k]["id"], std::to_string(k));
    EXPECT_EQ(data[k]["due"], cases[k].expected) << "case " << k;
  }
}

}  // namespace
}  // namespace reminders::testing
