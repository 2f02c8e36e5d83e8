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

// Failures name the case instead of dumping its bytes.
void PrintTo(const DueTextCase& c, std::ostream* os) { *os << c.name; }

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
  expectAnswer(r, kChanged, 0);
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

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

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

namespace reminders::testing {
namespace {

enum class StartAfter { kUnchanged, kNewDue };

struct MoveCase {
  const char* name;
  std::string zone;
  std::optional<DateComponents> due;
  std::optional<DateComponents> start;
  // The fixture's alarms, each with its absolute date or none (relative).
  std::optional<std::vector<std::optional<Instant>>> alarms;
  std::string newDay;
  DateComponents newDue;
  StartAfter startAfter = StartAfter::kUnchanged;
  // The dates of the copies that replace the alarms; absent when the list must stay as it was.
  std::optional<std::vector<std::optional<Instant>>> movedAlarms = std::nullopt;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

Json instantJson(const std::optional<Instant>& i) {
  return i ? Json(i->time_since_epoch().count()) : Json(nullptr);
}

class ForwardMoveTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(ForwardMoveTest, SavesTheMovedReminder) {
  const MoveCase& c = GetParam();
  OneReminder f;
  f.reminder->due_ = c.due;
  f.reminder->start_ = c.start;
  if (c.alarms) {
    f.reminder->alarms_.emplace();
    for (size_t i = 0; i < c.alarms->size(); ++i) {
      f.reminder->alarms_->push_back(std::make_shared<FakeAlarm>((*c.alarms)[i], int(i)));
    }
  }
  const Json before = reminderJson(*f.reminder);

  const ChildResult r = forward(f.platform, c.newDay, c.zone);
  expectAnswer(r, kChanged, 0);
  const auto saves = r.recordsOf("save");
  ASSERT_EQ(saves.size(), 1u);
  const Json& saved = saves[0]["reminder"];
  EXPECT_EQ(saved["due"], componentsJson(c.newDue));
  EXPECT_EQ(saved["start"],
            c.startAfter == StartAfter::kNewDue ? componentsJson(c.newDue) : before["start"]);
  EXPECT_EQ(saved["completed"], false);
  if (!c.movedAlarms) {
    EXPECT_EQ(saved["alarms"], before["alarms"]);
    EXPECT_EQ(saved["alarmsReplaced"], false);
    return;
  }
  Json expected = Json::array();
  for (size_t i = 0; i < c.movedAlarms->size(); ++i) {
    expected.push_back(
        {{"date", instantJson((*c.movedAlarms)[i])}, {"origin", int(i)}, {"copy", true}});
  }
  EXPECT_EQ(saved["alarms"], expected);
  EXPECT_EQ(saved["alarmsReplaced"], true);
}

DateComponents withSecond(DateComponents c, int64_t second) {
  c.second = second;
  return c;
}
DateComponents withZone(DateComponents c, std::string zone) {
  c.timeZone = std::move(zone);
  return c;
}
DateComponents hourOnly(int64_t y, int64_t m, int64_t d, int64_t h) {
  DateComponents c = dayComponents(y, m, d);
  c.hour = h;
  return c;
}

const std::string kBerlin = "Europe/Berlin";
const std::string kNewYork = "America/New_York";
const std::optional<Instant> kRelative = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    TimeOfDay, ForwardMoveTest,
    ::testing::Values(
        // 09:15 CET is 08:15 UTC on both days; the second is not carried, the calendar is set.
        MoveCase{"KeepsTimeAndZoneMovesFixedAlarmsOnly", kBerlin,
                 withSecond(timeComponents(2024, 3, 10, 9, 30, kBerlin), 45), std::nullopt,
                 std::vector{std::optional(utc(2024, 3, 10, 8, 15)), kRelative}, "2024-03-12",
                 gregorian(timeComponents(2024, 3, 12, 9, 30, kBerlin)), StartAfter::kUnchanged,
                 std::vector{std::optional(utc(2024, 3, 12, 8, 15)), kRelative}},
        MoveCase{"HourWithoutMinuteIsOnTheHour", kBerlin, hourOnly(2024, 3, 10, 9), std::nullopt,
                 std::nullopt, "2024-03-12", gregorian(timeComponents(2024, 3, 12, 9, 0))},
        // A day-only due stays day-only: its minute and zone are not carried.
        MoveCase{"DayOnlyDueDropsMinuteAndZone", kBerlin,
                 withZone(
                     [] {
                       DateComponents c = dayComponents(2024, 3, 10);
                       c.minute = 30;
                       return c;
                     }(),
                     kNewYork),
                 std::nullopt, std::vector{std::optional(utc(2024, 3, 10, 8, 15))}, "2024-03-12",
                 gregorian(dayComponents(2024, 3, 12)), StartAfter::kUnchanged,
                 std::vector{std::optional(utc(2024, 3, 12, 8, 15))}},
        // The due is rebuilt and saved even when its day does not change; nothing moves.
        MoveCase{"SameDayRebuildsTheDue", kBerlin,
                 withSecond(timeComponents(2024, 3, 12, 9, 30, kBerlin), 45),
                 timeComponents(2024, 3, 12, 11, 0),
                 std::vector{std::optional(utc(2024, 3, 12, 8, 15))}, "2024-03-12",
                 gregorian(timeComponents(2024, 3, 12, 9, 30, kBerlin)), StartAfter::kNewDue}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Alarms, ForwardMoveTest,
    ::testing::Values(
        // Across the spring change 09:15 stays 09:15 local: from 08:15 UTC (CET) to 07:15 (CEST).
        MoveCase{"SpringChangeKeepsWallTime", kBerlin, timeComponents(2024, 3, 29, 9, 15, kBerlin),
                 std::nullopt, std::vector{std::optional(utc(2024, 3, 29, 8, 15))}, "2024-04-02",
                 gregorian(timeComponents(2024, 4, 2, 9, 15, kBerlin)), StartAfter::kUnchanged,
                 std::vector{std::optional(utc(2024, 4, 2, 7, 15))}},
        // Six days back across the autumn change: 17:00 EST (22:00 UTC) to 17:00 EDT (21:00).
        MoveCase{"BackwardsAcrossAutumnChange", kNewYork,
                 timeComponents(2024, 11, 5, 18, 0, kNewYork), std::nullopt,
                 std::vector{std::optional(utc(2024, 11, 5, 22, 0))}, "2024-10-30",
                 gregorian(timeComponents(2024, 10, 30, 18, 0, kNewYork)), StartAfter::kUnchanged,
                 std::vector{std::optional(utc(2024, 10, 30, 21, 0))}},
        // 02:30 does not exist on 2024-03-31 in Berlin: the calendar moves it on to 03:30 CEST.
        MoveCase{"SkippedWallTimeMovesForwardBerlin", kBerlin, dayComponents(2024, 3, 29),
                 std::nullopt, std::vector{std::optional(utc(2024, 3, 29, 1, 30))}, "2024-03-31",
                 gregorian(dayComponents(2024, 3, 31)), StartAfter::kUnchanged,
                 std::vector{std::optional(utc(2024, 3, 31, 1, 30))}},
        MoveCase{"SkippedWallTimeMovesForwardNewYork", kNewYork, dayComponents(2024, 3, 8),
                 std::nullopt, std::vector{std::optional(utc(2024, 3, 8, 7, 30))}, "2024-03-10",
                 gregorian(dayComponents(2024, 3, 10)), StartAfter::kUnchanged,
                 std::vector{std::optional(utc(2024, 3, 10, 7, 30))}},
        // 02:30 occurs twice on 2024-10-27 in Berlin: an alarm keeps the offset it had.
        MoveCase{"RepeatedWallTimeFromSummer", kBerlin, dayComponents(2024, 10, 25), std::nullopt,
                 std::vector{std::optional(utc(2024, 10, 25, 0, 30))}, "2024-10-27",
                 gregorian(dayComponents(2024, 10, 27)), StartAfter::kUnchanged,
                 std::vector{std::optional(utc(2024, 10, 27, 0, 30))}},
        MoveCase{"RepeatedWallTimeFromWinter", kBerlin, dayComponents(2024, 10, 29), std::nullopt,
                 std::vector{std::optional(utc(2024, 10, 29, 1, 30))}, "2024-10-27",
                 gregorian(dayComponents(2024, 10, 27)), StartAfter::kUnchanged,
                 std::vector{std::optional(utc(2024, 10, 27, 1, 30))}},
        // The shift counts from the old due's own day: 20:00 in New York on 2024-03-10 is
        // already 2024-03-11 in Berlin, yet the due moves by two days and so do its alarms.
        MoveCase{"ShiftCountsFromTheOldDueDay", kBerlin,
                 timeComponents(2024, 3, 10, 20, 0, kNewYork), std::nullopt,
                 std::vector{std::optional(utc(2024, 3, 10, 18, 0))}, "2024-03-12",
                 gregorian(timeComponents(2024, 3, 12, 20, 0, kNewYork)), StartAfter::kUnchanged,
                 std::vector{std::optional(utc(2024, 3, 12, 18, 0))}},
        // In Santiago 2024-09-08 begins at 01:00; it is still two days to 2024-09-10.
        MoveCase{"DayWithoutMidnightCountsAsAWholeDay", "America/Santiago",
                 dayComponents(2024, 9, 8), std::nullopt,
                 std::vector{std::optional(utc(2024, 9, 8, 12, 0))}, "2024-09-10",
                 gregorian(dayComponents(2024, 9, 10)), StartAfter::kUnchanged,
                 std::vector{std::optional(utc(2024, 9, 10, 12, 0))}},
        // Microseconds below the millisecond survive, also before 1970.
        MoveCase{"MicrosecondsKept", kBerlin, dayComponents(1969, 7, 20), std::nullopt,
                 std::vector{std::optional(utc(1969, 7, 20, 20, 17, 999)),
                             std::optional(utc(2024, 3, 10, 8, 15, 123))},
                 "1969-07-22", gregorian(dayComponents(1969, 7, 22)), StartAfter::kUnchanged,
                 std::vector{std::optional(utc(1969, 7, 22, 20, 17, 999)),
                             std::optional(utc(2024, 3, 12, 8, 15, 123))}},
        // A year the calendar cannot hold gives no first instant: no shift, nothing moves.
        MoveCase{"OldDueOutOfRangeMovesNoAlarm", kBerlin, hourOnly(int64_t{1} << 40, 3, 10, 9),
                 std::nullopt, std::vector{std::optional(utc(2024, 3, 10, 8, 15))}, "2024-03-12",
                 gregorian(timeComponents(2024, 3, 12, 9, 0))},
        MoveCase{"NoDueMovesNoAlarm", kBerlin, std::nullopt, std::nullopt,
                 std::vector{std::optional(utc(2024, 3, 10, 8, 15))}, "2024-03-12",
                 gregorian(dayComponents(2024, 3, 12))},
        MoveCase{"RelativeAlarmsAreNotReplaced", kBerlin, timeComponents(2024, 3, 10, 9, 30),
                 std::nullopt, std::vector{kRelative, kRelative}, "2024-03-12",
                 gregorian(timeComponents(2024, 3, 12, 9, 30))},
        MoveCase{"EmptyAlarmListStays", kBerlin, timeComponents(2024, 3, 10, 9, 30), std::nullopt,
                 std::vector<std::optional<Instant>>{}, "2024-03-12",
                 gregorian(timeComponents(2024, 3, 12, 9, 30))}),
    [](const auto& info) { return std::string(info.param.name); });

// Every form TZ takes gives the process's zone: an alarm at 09:15 local on a day-only due keeps
// 09:15 local across the spring change (08:15 UTC in CET, 07:15 in CEST).
MoveCase tzFormCase(const char* name, std::string zone) {
  return MoveCase{name,
                  std::move(zone),
                  dayComponents(2024, 3, 29),
                  std::nullopt,
                  std::vector{std::optional(utc(2024, 3, 29, 8, 15))},
                  "2024-04-02",
                  gregorian(dayComponents(2024, 4, 2)),
                  StartAfter::kUnchanged,
                  std::vector{std::optional(utc(2024, 4, 2, 7, 15))}};
}

INSTANTIATE_TEST_SUITE_P(
    TzForms, ForwardMoveTest,
    ::testing::Values(tzFormCase("Name", "Europe/Berlin"),
                      tzFormCase("ColonName", ":Europe/Berlin"),
                      tzFormCase("Path", "/usr/share/zoneinfo/Europe/Berlin"),
                      tzFormCase("ColonPath", ":/usr/share/zoneinfo/Europe/Berlin"),
                      tzFormCase("PosixRule", "CET-1CEST,M3.5.0,M10.5.0/3"),
                      // Mexico has had no summer time since 2022: 09:15 stays 15:15 UTC.
                      MoveCase{"SystemRulesNotIcusOwn", "America/Mexico_City",
                               dayComponents(2024, 7, 15), std::nullopt,
                               std::vector{std::optional(utc(2024, 7, 15, 15, 15))}, "2024-07-17",
                               gregorian(dayComponents(2024, 7, 17)), StartAfter::kUnchanged,
                               std::vector{std::optional(utc(2024, 7, 17, 15, 15))}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Start, ForwardMoveTest,
                         ::testing::Values(
                             MoveCase{"LaterStartTakesTheDueWithItsTimeAndZone", kBerlin,
                                      timeComponents(2024, 3, 10, 9, 30, kBerlin),
                                      timeComponents(2024, 3, 12, 10, 0, kBerlin), std::nullopt,
                                      "2024-03-12",
                                      gregorian(timeComponents(2024, 3, 12, 9, 30, kBerlin)),
                                      StartAfter::kNewDue},
                             // A day-only due is its first instant, so a start at 10:00 that day is
                             // later.
                             MoveCase{"DayOnlyDueAndStartLaterThatDay", kBerlin,
                                      dayComponents(2024, 3, 10),
                                      timeComponents(2024, 3, 12, 10, 0), std::nullopt,
                                      "2024-03-12", gregorian(dayComponents(2024, 3, 12)),
                                      StartAfter::kNewDue},
                             MoveCase{"StartEqualToTheDueStays", kBerlin,
                                      timeComponents(2024, 3, 10, 9, 30),
                                      timeComponents(2024, 3, 12, 9, 30), std::nullopt,
                                      "2024-03-12", gregorian(timeComponents(2024, 3, 12, 9, 30))},
                             MoveCase{"EarlierStartStays", kBerlin,
                                      timeComponents(2024, 3, 10, 9, 30),
                                      timeComponents(2024, 3, 1, 9, 0), std::nullopt, "2024-03-12",
                                      gregorian(timeComponents(2024, 3, 12, 9, 30))},
                             MoveCase{"NoDueStillPullsTheStart", kBerlin, std::nullopt,
                                      timeComponents(2024, 3, 20, 10, 0), std::nullopt,
                                      "2024-03-12", gregorian(dayComponents(2024, 3, 12)),
                                      StartAfter::kNewDue},
                             // A start without a year names no instant and is left alone.
                             MoveCase{"StartWithoutYearStays", kBerlin, dayComponents(2024, 3, 10),
                                      [] {
                                        DateComponents c = timeComponents(2024, 3, 20, 10, 0);
                                        c.year = kUndefinedComponent;
                                        return c;
                                      }(),
                                      std::nullopt, "2024-03-12",
                                      gregorian(dayComponents(2024, 3, 12))},
                             // The due's own zone forms its instant: 09:30 in New York is 13:30
                             // UTC, so a start at 12:00 Berlin time (11:00 UTC) is earlier and
                             // stays...
                             MoveCase{"DueInItsOwnZoneLeavesAnEarlierStart", kBerlin,
                                      timeComponents(2024, 3, 10, 9, 30, kNewYork),
                                      timeComponents(2024, 3, 12, 12, 0),
                                      std::vector{std::optional(utc(2024, 3, 10, 13, 15))},
                                      "2024-03-12",
                                      gregorian(timeComponents(2024, 3, 12, 9, 30, kNewYork)),
                                      StartAfter::kUnchanged,
                                      // ...while alarms move by local days of the process's zone.
                                      std::vector{std::optional(utc(2024, 3, 12, 13, 15))}},
                             // ...and a start at 14:00 UTC, in its own zone, is later and is pulled
                             // back.
                             MoveCase{"StartInItsOwnZoneLaterThanTheDue", kBerlin,
                                      timeComponents(2024, 3, 10, 9, 30, kNewYork),
                                      timeComponents(2024, 3, 12, 14, 0, "UTC"), std::nullopt,
                                      "2024-03-12",
                                      gregorian(timeComponents(2024, 3, 12, 9, 30, kNewYork)),
                                      StartAfter::kNewDue},
                             // A zone the calendar does not know gives the due no instant: the
                             // start is not touched, the zone is carried as it was.
                             MoveCase{
                                 "UnknownZoneLeavesTheStart", kBerlin,
                                 timeComponents(2024, 3, 10, 9, 30, "Mars/Olympus"),
                                 timeComponents(2024, 3, 12, 23, 0), std::nullopt, "2024-03-12",
                                 gregorian(timeComponents(2024, 3, 12, 9, 30, "Mars/Olympus"))}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reminders::testing
