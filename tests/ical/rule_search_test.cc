// Rules of WEEKLY and finer frequency followed without stepping through what their parts
// exclude. The expected occurrences are those python-dateutil's rrule gives for the same rule
// and start.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ical/rule_search.h"

namespace reminders::ical::testing {
namespace {

WallClock parseWall(const std::string& text) {
  WallClock c;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::sscanf(text.c_str(), "%4d%2d%2dT%2d%2d%2d", &y, &mo, &d, &h, &mi, &s);
  c = {y, mo, d, h, mi, s};
  return c;
}

std::string formatWall(const WallClock& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lldT%02lld%02lld%02lld",
                static_cast<long long>(c.year), static_cast<long long>(c.month),
                static_cast<long long>(c.day), static_cast<long long>(c.hour),
                static_cast<long long>(c.minute), static_cast<long long>(c.second));
  return buf;
}

struct Rule {
  icalrecurrencetype value;
  explicit Rule(const std::string& text) : value(icalrecurrencetype_from_string(text.c_str())) {}
  ~Rule() {
    if (value.rscale != nullptr) icalmemory_free_buffer(value.rscale);
  }
};

// Up to three occurrences after the start, within 400 years of it; then "ended" or
// "beyond reach" when the search stopped before three.
std::vector<std::string> occurrences(const std::string& rule, const std::string& start,
                                     bool isDate = false) {
  const Rule r(rule);
  WallClock limit = parseWall(start);
  limit.year += 400;
  auto search = RuleSearch::make(r.value, parseWall(start), isDate, limit);
  if (!search) return {"refused"};
  std::vector<std::string> out;
  WallClock c;
  while (out.size() < 3) {
    const RuleSearch::Step step = search->next(c);
    if (step == RuleSearch::Step::kEnded) {
      out.push_back("ended");
      break;
    }
    if (step == RuleSearch::Step::kBeyondReach) {
      out.push_back("beyond reach");
      break;
    }
    out.push_back(formatWall(c));
  }
  return out;
}

struct SearchCase {
  const char* name;
  std::string rule;
  std::string start;
  std::vector<std::string> next;
  friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }
};

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, FindsWhatAnRfc5545EngineFinds) {
  const SearchCase& c = GetParam();
  EXPECT_EQ(occurrences(c.rule, c.start), c.next) << c.rule;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Search,
    ::testing::Values(
        // Weekly in effect: libical steps 604,800 seconds from one to the next.
        SearchCase{"SecondlyOnMondays",
                   "FREQ=SECONDLY;BYDAY=MO;BYHOUR=9;BYMINUTE=0;BYSECOND=0",
                   "20240304T090000",
                   {"20240311T090000", "20240318T090000", "20240325T090000"}},
        // Yearly in effect.
        SearchCase{"MinutelyOnADayOfTheYear",
                   "FREQ=MINUTELY;BYMONTH=3;BYMONTHDAY=4;BYHOUR=9;BYMINUTE=0",
                   "20240304T090000",
                   {"20250304T090000", "20260304T090000", "20270304T090000"}},
        SearchCase{"HourlyEveryFifthHourOnSundays",
                   "FREQ=HOURLY;INTERVAL=5;BYDAY=SU",
                   "20240304T090000",
                   {"20240310T000000", "20240310T050000", "20240310T100000"}},
        // Only every seventh day has 09:00 among the minutes seven apart.
        SearchCase{"MinutelyIntervalThatDaysDoNotDivide",
                   "FREQ=MINUTELY;INTERVAL=7;BYHOUR=9;BYMINUTE=0",
                   "20240304T090000",
                   {"20240311T090000", "20240318T090000", "20240325T090000"}},
        SearchCase{"MinutelyOnSaturdays",
                   "FREQ=MINUTELY;INTERVAL=90;BYDAY=SA",
                   "20240304T090000",
                   {"20240309T000000", "20240309T013000", "20240309T030000"}},
        SearchCase{"MinutelyIntervalLongerThanADay",
                   "FREQ=MINUTELY;INTERVAL=2000;BYMONTHDAY=-1",
                   "20240304T090000",
                   {"20240430T074000", "20240630T102000", "20240831T222000"}},
        SearchCase{"SecondlyIntervalOnSaturdayNights",
                   "FREQ=SECONDLY;INTERVAL=30000;BYDAY=SA;BYHOUR=3",
                   "20240304T090000",
                   {"20240323T030000", "20240504T032000", "20240615T034000"}},
        SearchCase{"HourlyIntervalLongerThanADay",
                   "FREQ=HOURLY;INTERVAL=25;BYHOUR=0",
                   "20240304T090000",
                   {"20240320T000000", "20240414T000000", "20240509T000000"}},
        SearchCase{"SecondlyOnTheLastDayOfTheYear",
                   "FREQ=SECONDLY;BYYEARDAY=-1;BYHOUR=23;BYMINUTE=59;BYSECOND=59",
                   "20240304T090000",
                   {"20241231T235959", "20251231T235959", "20261231T235959"}},
        // Every third day that is 29 February: the first lies 180 years ahead.
        SearchCase{"DailyLeapDaysThreeApart",
                   "FREQ=DAILY;INTERVAL=3;BYMONTH=2;BYMONTHDAY=29",
                   "20240301T080000",
                   {"22040229T080000", "22080229T080000", "22120229T080000"}},
        SearchCase{"HourlyBySetPosition",
                   "FREQ=HOURLY;BYMINUTE=0,30;BYSETPOS=-1;BYHOUR=10,11",
                   "20240304T101500",
                   {"20240304T103000", "20240304T113000", "20240305T103000"}},
        SearchCase{"DailyBySetPosition",
                   "FREQ=DAILY;BYHOUR=9,17;BYSETPOS=2",
                   "20240304T090000",
                   {"20240304T170000", "20240305T170000", "20240306T170000"}},
        SearchCase{"WeeklyLastOfTheWeek",
                   "FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1",
                   "20240304T090000",
                   {"20240308T090000", "20240315T090000", "20240322T090000"}},
        // A week holds one Monday: there is no second.
        SearchCase{
            "WeeklySecondOfOne", "FREQ=WEEKLY;BYDAY=MO;BYSETPOS=2", "20240304T090000", {"ended"}},
        SearchCase{"WeeklyFirstAndLastInDecember",
                   "FREQ=WEEKLY;BYMONTH=12;BYDAY=TU,TH;BYSETPOS=1,-1",
                   "20240304T090000",
                   {"20241203T090000", "20241205T090000", "20241210T090000"}},
        // The week start decides which weeks are every other one (RFC 5545's example).
        SearchCase{"WeeklyWeekStartsOnSunday",
                   "FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=TU,SU",
                   "19970805T090000",
                   {"19970817T090000", "19970819T090000", "19970831T090000"}},
        SearchCase{"WeeklyWeekStartsOnMonday",
                   "FREQ=WEEKLY;INTERVAL=2;WKST=MO;BYDAY=TU,SU",
                   "19970805T090000",
                   {"19970810T090000", "19970819T090000", "19970824T090000"}},
        SearchCase{"HourlyOn30February",
                   "FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30",
                   "20240310T093000",
                   {"ended"}},
        // Even seconds only, and second 1 asked for: no day has one, and nothing skips them all.
        SearchCase{"SecondlyThatNoDaySkipsThrough",
                   "FREQ=SECONDLY;INTERVAL=2;BYSECOND=1",
                   "20240304T090000",
                   {"beyond reach"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RuleSearch, RefusesRulesItCannotFollow) {
  const struct {
    const char* rule;
    bool isDate;
  } cases[] = {
      {"FREQ=WEEKLY;BYWEEKNO=10", false},
      {"FREQ=WEEKLY;BYDAY=1MO", false},
      {"FREQ=DAILY;BYDAY=-1FR", false},
      {"FREQ=WEEKLY;BYMONTHDAY=4", false},
      {"FREQ=DAILY;BYYEARDAY=100", false},
      {"FREQ=HOURLY", true},
      {"FREQ=DAILY;BYHOUR=9", true},
      {"FREQ=DAILY;RSCALE=HEBREW", false},
      {"FREQ=DAILY;RSCALE=GREGORIAN;BYMONTH=5L", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(occurrences(c.rule, "20240304T000000", c.isDate), std::vector<std::string>{"refused"})
        << c.rule;
  }
  // The same rules' frequencies without the part are followed.
  EXPECT_EQ(occurrences("FREQ=WEEKLY;BYDAY=MO", "20240304T000000")[0], "20240311T000000");
  EXPECT_EQ(occurrences("FREQ=DAILY", "20240304T000000", true)[0], "20240305T000000");
}

TEST(RuleSearch, OnlyWeeklyAndFinerRulesAreItsOwn) {
  for (const char* rule :
       {"FREQ=SECONDLY", "FREQ=MINUTELY", "FREQ=HOURLY", "FREQ=DAILY", "FREQ=WEEKLY"}) {
    EXPECT_TRUE(RuleSearch::handles(Rule(rule).value)) << rule;
  }
  for (const char* rule : {"FREQ=MONTHLY", "FREQ=YEARLY"}) {
    EXPECT_FALSE(RuleSearch::handles(Rule(rule).value)) << rule;
  }
}

}  // namespace
}  // namespace reminders::ical::testing
