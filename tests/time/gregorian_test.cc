// The calendar's conversions at the edges the change commands can reach: zones, skipped and
// repeated wall times, the Julian-Gregorian cutover and values ICU cannot hold.
#include "time/gregorian.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "commands/change_fixture.h"
#include "support/with_tz.h"

namespace reminders::testing {
namespace {

// The process's zone for one test.
class InZone : public WithTz {
 public:
  explicit InZone(const char* zone) : WithTz(std::string(zone)) {}
};

TEST(GregorianCalendar, DayIsItsFirstLocalInstant) {
  const InZone zone("Europe/Berlin");
  const GregorianCalendar calendar;
  EXPECT_EQ(calendar.dateFromComponents(dayComponents(2024, 3, 10)), utc(2024, 3, 9, 23, 0));
  // The components' own zone wins over the calendar's.
  EXPECT_EQ(calendar.dateFromComponents(timeComponents(2024, 3, 10, 9, 30, "UTC")),
            utc(2024, 3, 10, 9, 30));
  DateComponents withSecond = timeComponents(2024, 3, 10, 9, 30);
  withSecond.second = 15;
  EXPECT_EQ(calendar.dateFromComponents(withSecond),
            utc(2024, 3, 10, 8, 30) + std::chrono::seconds(15));
  // Lenient: the day after February 29 is March 1.
  EXPECT_EQ(calendar.dateFromComponents(dayComponents(2024, 2, 30)), utc(2024, 2, 29, 23, 0));
}

TEST(GregorianCalendar, SkippedAndRepeatedWallTimes) {
  {
    const InZone zone("America/Santiago");
    // Midnight of 2024-09-08 does not exist there: the day begins at 01:00 (-03).
    EXPECT_EQ(GregorianCalendar().dateFromComponents(dayComponents(2024, 9, 8)),
              utc(2024, 9, 8, 4, 0));
  }
  const InZone zone("Europe/Berlin");
  const GregorianCalendar calendar;
  EXPECT_EQ(calendar.dateFromComponents(timeComponents(2024, 3, 31, 2, 30)),
            utc(2024, 3, 31, 1, 30));
  // 02:30 on 2024-10-27 occurs twice; components name the later one (CET).
  EXPECT_EQ(calendar.dateFromComponents(timeComponents(2024, 10, 27, 2, 30)),
            utc(2024, 10, 27, 1, 30));
}

TEST(GregorianCalendar, ComponentsThatNameNoInstant) {
  const InZone zone("Europe/Berlin");
  const GregorianCalendar calendar;
  DateComponents noYear = dayComponents(2024, 3, 10);
  noYear.year = kUndefinedComponent;
  EXPECT_EQ(calendar.dateFromComponents(noYear), std::nullopt);
  EXPECT_EQ(calendar.dateFromComponents(timeComponents(2024, 3, 10, 9, 0, "Mars/Olympus")),
            std::nullopt);
  EXPECT_FALSE(calendar.isValidDate(timeComponents(2024, 3, 10, 9, 0, "Mars/Olympus")));
  // Values ICU's 32-bit fields cannot hold are refused, not truncated.
  for (const int64_t big : {int64_t{1} << 40, std::numeric_limits<int64_t>::min()}) {
    DateComponents c = timeComponents(2024, 3, 10, 9, 0);
    c.hour = big;
    EXPECT_EQ(calendar.dateFromComponents(c), std::nullopt) << big;
  }
  // Months count from 0 inside ICU, which the lowest 32-bit month cannot be shifted to.
  EXPECT_EQ(
      calendar.dateFromComponents(dayComponents(2024, std::numeric_limits<int32_t>::min(), 1)),
      std::nullopt);
}

TEST(GregorianCalendar, ValidityReadsEveryDefinedFieldBack) {
  const InZone zone("Europe/Berlin");
  const GregorianCalendar calendar;
  EXPECT_TRUE(calendar.isValidDate(timeComponents(2024, 3, 10, 23, 59)));
  EXPECT_FALSE(calendar.isValidDate(timeComponents(2024, 3, 10, 24, 0)));
  EXPECT_FALSE(calendar.isValidDate(timeComponents(2024, 3, 10, 9, 60)));
  // A wall time the zone skips does not exist.
  EXPECT_FALSE(calendar.isValidDate(timeComponents(2024, 3, 31, 2, 30)));
  EXPECT_TRUE(calendar.isValidDate(timeComponents(2024, 3, 31, 2, 30, "UTC")));
}

TEST(GregorianCalendar, DaysBetweenCountsLocalDays) {
  const InZone zone("Europe/Berlin");
  const GregorianCalendar calendar;
  // 23:30 and 00:30 local are an hour apart but on neighbouring days.
  EXPECT_EQ(calendar.calendarDaysBetween(utc(2024, 3, 9, 22, 30), utc(2024, 3, 9, 23, 30)), 1);
  EXPECT_EQ(calendar.calendarDaysBetween(utc(2024, 3, 12, 8, 0), utc(2024, 3, 10, 20, 0)), -2);
  // Across the cutover, Julian 1582-10-04 is followed by Gregorian 1582-10-15.
  const auto last = calendar.dateFromComponents(dayComponents(1582, 10, 4));
  const auto first = calendar.dateFromComponents(dayComponents(1582, 10, 15));
  ASSERT_TRUE(last && first);
  EXPECT_EQ(calendar.calendarDaysBetween(*last, *first), 1);
}

TEST(GregorianCalendar, AddingDaysOutOfRangeGivesNothing) {
  const InZone zone("Europe/Berlin");
  const GregorianCalendar calendar;
  const Instant date = utc(2024, 3, 10, 8, 15);
  EXPECT_EQ(calendar.addingDays(int64_t{1} << 32, date), std::nullopt);
  // About 5.9 million years on: beyond what an instant in microseconds holds.
  EXPECT_EQ(calendar.addingDays(std::numeric_limits<int32_t>::max(), date), std::nullopt);
  EXPECT_EQ(calendar.addingDays(0, date), date);
}

}  // namespace
}  // namespace reminders::testing
