#include "time/civil.h"

#include <gtest/gtest.h>

#include <chrono>

namespace reminders {
namespace {

namespace chr = std::chrono;

// Within the years std::chrono::year holds, the calendar agrees with the standard library's.
TEST(Civil, AgreesWithTheStandardCalendar) {
  for (int64_t days = -3000000; days <= 3000000; days += 997) {
    const chr::year_month_day expected{chr::sys_days(chr::days(days))};
    const CivilDay got = civilFromDays(days);
    ASSERT_EQ(got.year, int{expected.year()}) << days;
    ASSERT_EQ(got.month, unsigned{expected.month()}) << days;
    ASSERT_EQ(got.day, unsigned{expected.day()}) << days;
    ASSERT_EQ(daysFromCivil(got.year, got.month, got.day), days);
    ASSERT_EQ(isLeapYear(got.year), expected.year().is_leap()) << got.year;
    ASSERT_EQ(
        daysInMonth(got.year, got.month),
        unsigned{chr::year_month_day_last(expected.year(), chr::month_day_last(expected.month()))
                     .day()});
  }
}

// Beyond them (an instant spans about 292,000 years each way), days still read back.
TEST(Civil, RoundTripsFarOutsideTheStandardYears) {
  for (const int64_t days :
       {int64_t{-106751992}, int64_t{-13000000}, int64_t{13000000}, int64_t{106751991}}) {
    const CivilDay day = civilFromDays(days);
    EXPECT_TRUE(day.year < -32767 || day.year > 32767) << day.year;
    EXPECT_EQ(daysFromCivil(day.year, day.month, day.day), days);
  }
  EXPECT_TRUE(isLeapYear(-400000));
  EXPECT_FALSE(isLeapYear(100100));
}

TEST(FloorDivide, RoundsTowardMinusInfinity) {
  const struct {
    int64_t value, divisor, quotient, remainder;
  } cases[] = {
      {7, 3, 2, 1}, {-7, 3, -3, 2}, {-6, 3, -2, 0}, {0, 86400, 0, 0}, {-1, 86400, -1, 86399}};
  for (const auto& c : cases) {
    const FloorDivision d = floorDivide(c.value, c.divisor);
    EXPECT_EQ(d.quotient, c.quotient) << c.value << " / " << c.divisor;
    EXPECT_EQ(d.remainder, c.remainder) << c.value << " / " << c.divisor;
  }
}

}  // namespace
}  // namespace reminders
