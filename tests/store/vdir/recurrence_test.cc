// The series of a repeating reminder divided by a close: which occurrence comes next, and the
// two files that the close leaves.
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include "store/vdir/ical.h"
#include "store/vdir/item_reader.h"
#include "store/vdir/series_split.h"
#include "store_fixture.h"

namespace reminders::vdir::testing {
namespace {

const Instant kNow = Instant(std::chrono::seconds(1710000000));  // 2024-03-09T16:00:00Z

// A file with one VTODO of these lines, and other components after it.
std::string seriesFile(const std::string& todoLines, const std::string& after = "") {
  return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//test//EN\nBEGIN:VTODO\nUID:u1\n" + todoLines +
         "END:VTODO\n" + after + "END:VCALENDAR\n";
}

// The lines of a file's VTODOs whose names are among `names`, in file order.
std::vector<std::string> linesNamed(const std::string& file, std::vector<std::string> names) {
  std::vector<std::string> out;
  size_t at = 0;
  bool inZone = false;
  while (at < file.size()) {
    size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    const std::string line = file.substr(at, end - at);
    at = end + 1;
    if (line == "BEGIN:VTIMEZONE" || line == "END:VTIMEZONE") inZone = line[0] == 'B';
    if (inZone) continue;
    for (const std::string& n : names) {
      if (line.starts_with(n + ":") || line.starts_with(n + ";")) out.push_back(line);
    }
  }
  return out;
}

const std::vector<std::string> kMoved = {"DTSTART", "DUE", "RRULE", "RDATE", "EXDATE", "TRIGGER"};

struct NextCase {
  const char* name;
  std::string file;
  // The DTSTART, DUE, RRULE, RDATE, EXDATE and TRIGGER lines of the next occurrence; empty when
  // the series ends with the closed one.
  std::vector<std::string> next;
  // The RRULE, RDATE and EXDATE lines of the closed one: none, unless it keeps done occurrences
  // that lie between it and the next.
  std::vector<std::string> closedRules = {};
  friend void PrintTo(const NextCase& c, std::ostream* os) { *os << c.name; }
};

class NextOccurrences : public ::testing::TestWithParam<NextCase> {
 protected:
  // Floating times and dates are read in the process's zone.
  void SetUp() override {
    saved_.reset(icu::TimeZone::createDefault());
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
  }
  void TearDown() override { icu::TimeZone::adoptDefault(saved_.release()); }
  std::unique_ptr<icu::TimeZone> saved_;
};

TEST_P(NextOccurrences, FollowTheSeries) {
  const NextCase& c = GetParam();
  std::optional<SeriesSplit> split;
  const Outcome status = splitSeries(c.file, "item", kNow, split);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_TRUE(split.has_value());
  if (c.next.empty()) {
    EXPECT_FALSE(split->next.has_value()) << split->next->bytes;
    EXPECT_EQ(split->completedBytes, c.file);
    return;
  }
  ASSERT_TRUE(split->next.has_value());
  const NextOccurrence& next = *split->next;
  EXPECT_EQ(linesNamed(next.bytes, kMoved), c.next);
  // Its VTODO without RECURRENCE-ID, which comes first.
  EXPECT_EQ(linesNamed(next.bytes.substr(0, next.bytes.find("END:VTODO")),
                       {"STATUS", "COMPLETED", "UID"}),
            (std::vector<std::string>{"UID:" + next.uid, "STATUS:NEEDS-ACTION"}));
  EXPECT_EQ(next.fileName, next.uid + ".ics");
  // The closed one no longer repeats, or repeats up to the next only, and keeps its dates.
  EXPECT_EQ(linesNamed(split->completedBytes, {"RRULE", "RDATE", "EXDATE"}), c.closedRules);
  EXPECT_EQ(linesNamed(split->completedBytes, {"DTSTART", "DUE", "TRIGGER"}),
            linesNamed(c.file, {"DTSTART", "DUE", "TRIGGER"}));
  ReminderFields fields;
  EXPECT_EQ(readItem(split->completedBytes, fields), ItemKind::kReminder);
}

const std::string kOwnZone =
    "BEGIN:VTIMEZONE\nTZID:My Zone\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
    "TZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n";

INSTANTIATE_TEST_SUITE_P(
    Series, NextOccurrences,
    ::testing::Values(
        // 30 to 31 March is the night Berlin goes from +01:00 to +02:00: the due keeps its wall
        // time, the alarm moves by as much as the due did (23 hours) and so keeps its own.
        NextCase{"DailyInAZoneAcrossAnOffsetChange",
                 seriesFile("DUE;TZID=Europe/Berlin:20240330T093000\nRRULE:FREQ=DAILY\n"
                            "BEGIN:VALARM\nACTION:DISPLAY\n"
                            "TRIGGER;VALUE=DATE-TIME:20240330T081500Z\nEND:VALARM\n"
                            "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT15M\nEND:VALARM\n"),
                 {"DUE;TZID=Europe/Berlin:20240331T093000", "RRULE:FREQ=DAILY",
                  "TRIGGER;VALUE=DATE-TIME:20240331T071500Z", "TRIGGER:-PT15M"}},
        NextCase{"WeeklyDayOnly",
                 seriesFile("DUE;VALUE=DATE:20240311\nRRULE:FREQ=WEEKLY\n"),
                 {"DUE;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY"}},
        NextCase{"UtcFormStaysUtc",
                 seriesFile("DUE:20240310T233000Z\nRRULE:FREQ=DAILY;INTERVAL=2\n"),
                 {"DUE:20240312T233000Z", "RRULE:FREQ=DAILY;INTERVAL=2"}},
        NextCase{"CountCountsDown",
                 seriesFile("DUE:20240310T093000Z\nRRULE:FREQ=DAILY;COUNT=3;BYHOUR=9\n"),
                 {"DUE:20240311T093000Z", "RRULE:FREQ=DAILY;COUNT=2;BYHOUR=9"}},
        NextCase{"CountOfOneEndsTheSeries",
                 seriesFile("DUE:20240310T093000Z\nRRULE:FREQ=DAILY;COUNT=1\n"),
                 {}},
        // The skipped occurrence was a member too: the series still ends on the 14th.
        NextCase{"ExdateIsSkippedAndCounted",
                 seriesFile("DUE:20240310T093000Z\nRRULE:FREQ=DAILY;COUNT=5\n"
                            "EXDATE:20240311T093000Z,20240312T093000Z\n"),
                 {"DUE:20240313T093000Z", "RRULE:FREQ=DAILY;COUNT=2"}},
        NextCase{"ExdateInUtcOfAZonedSeries",
                 seriesFile("DUE;TZID=Europe/Berlin:20240310T093000\nRRULE:FREQ=DAILY\n"
                            "EXDATE:20240311T083000Z\n"),
                 {"DUE;TZID=Europe/Berlin:20240312T093000", "RRULE:FREQ=DAILY"}},
        NextCase{"ExdateOfADayOnADateTimeSeries",
                 seriesFile("DUE;TZID=Europe/Berlin:20240310T093000\nRRULE:FREQ=DAILY\n"
                            "EXDATE;VALUE=DATE:20240311\n"),
                 {"DUE;TZID=Europe/Berlin:20240312T093000", "RRULE:FREQ=DAILY"}},
        NextCase{"RdateAlone",
                 seriesFile("DUE:20240310T093000Z\nRDATE:20240301T093000Z,20240315T093000Z\n"),
                 {"DUE:20240315T093000Z", "RDATE:20240315T093000Z"},
                 // An RDATE before the start is an occurrence before the closed one: it stays.
                 {"RDATE:20240301T093000Z"}},
        NextCase{"RdateBeforeTheRulesNext",
                 seriesFile("DUE;VALUE=DATE:20240310\nRRULE:FREQ=WEEKLY\n"
                            "RDATE;VALUE=PERIOD:20240312T000000Z/PT1H\n"),
                 {"DUE;VALUE=DATE:20240312", "RRULE:FREQ=WEEKLY;BYDAY=SU",
                  "RDATE;VALUE=PERIOD:20240312T000000Z/PT1H"}},
        // UNTIL in UTC is 09:30 in Berlin: the 11th is the last occurrence.
        NextCase{
            "UntilInUtcOfAZonedSeries",
            seriesFile("DUE;TZID=Europe/Berlin:20240310T093000\n"
                       "RRULE:FREQ=DAILY;UNTIL=20240311T083000Z\n"),
            {"DUE;TZID=Europe/Berlin:20240311T093000", "RRULE:FREQ=DAILY;UNTIL=20240311T083000Z"}},
        NextCase{"UntilInUtcJustBeforeTheNext",
                 seriesFile("DUE;TZID=Europe/Berlin:20240310T093000\n"
                            "RRULE:FREQ=DAILY;UNTIL=20240311T082959Z\n"),
                 {}},
        NextCase{"UntilADayOfADateTimeSeries",
                 seriesFile("DUE:20240310T093000\nRRULE:FREQ=DAILY;UNTIL=20240311\n"),
                 {"DUE:20240311T093000", "RRULE:FREQ=DAILY;UNTIL=20240311"}},
        NextCase{"UntilPassed",
                 seriesFile("DUE;VALUE=DATE:20240310\nRRULE:FREQ=DAILY;UNTIL=20240310\n"),
                 {}},
        NextCase{"UntilInAZoneOfTheFilesOwn",
                 seriesFile("DUE;TZID=My Zone:20240310T093000\n"
                            "RRULE:FREQ=DAILY;UNTIL=20240311T083000Z\n",
                            kOwnZone),
                 {"DUE;TZID=My Zone:20240311T093000", "RRULE:FREQ=DAILY;UNTIL=20240311T083000Z"}},
        // The series recurs from its start; the due moves by as much.
        NextCase{"StartAnchorsTheSeriesAndTheDueFollows",
                 seriesFile("DTSTART;TZID=Europe/Berlin:20240309T080000\n"
                            "DUE;TZID=Europe/Berlin:20240310T093000\n"
                            "RRULE:FREQ=WEEKLY;BYDAY=SA\n"),
                 {"DTSTART;TZID=Europe/Berlin:20240316T080000",
                  "DUE;TZID=Europe/Berlin:20240317T093000", "RRULE:FREQ=WEEKLY;BYDAY=SA"}},
        NextCase{"StartOnly",
                 seriesFile("DTSTART:20240131T090000\nRRULE:FREQ=MONTHLY\n"),
                 {"DTSTART:20240331T090000", "RRULE:FREQ=MONTHLY"}},
        // A start the rule does not match is still the first of its COUNT members.
        NextCase{"AStartOffTheRuleCounts",
                 seriesFile("DTSTART;VALUE=DATE:20240312\nRRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=2\n"),
                 {"DTSTART;VALUE=DATE:20240318", "RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=1"}},
        NextCase{"LeapDayYearly",
                 seriesFile("DUE;VALUE=DATE:20240229\nRRULE:FREQ=YEARLY\n"),
                 {"DUE;VALUE=DATE:20280229", "RRULE:FREQ=YEARLY"}},
        // Weekly and yearly in effect, written as finer rules: found without stepping through
        // every second or minute between.
        NextCase{"SecondlyOnMondaysOnly",
                 seriesFile("DUE:20240304T090000Z\n"
                            "RRULE:FREQ=SECONDLY;BYDAY=MO;BYHOUR=9;BYMINUTE=0;BYSECOND=0\n"),
                 {"DUE:20240311T090000Z",
                  "RRULE:FREQ=SECONDLY;BYDAY=MO;BYHOUR=9;BYMINUTE=0;BYSECOND=0"}},
        NextCase{"MinutelyOnOneDayOfTheYear",
                 seriesFile("DUE:20240304T090000Z\n"
                            "RRULE:FREQ=MINUTELY;BYMONTH=3;BYMONTHDAY=4;BYHOUR=9;BYMINUTE=0\n"),
                 {"DUE:20250304T090000Z",
                  "RRULE:FREQ=MINUTELY;BYMONTH=3;BYMONTHDAY=4;BYHOUR=9;BYMINUTE=0"}},
        // A week holds one Monday, so there is no second one to pick: the series ends.
        NextCase{"WeeklySetPositionBeyondTheWeek",
                 seriesFile("DTSTART:20240304T090000Z\nRRULE:FREQ=WEEKLY;BYDAY=MO;BYSETPOS=2\n"),
                 {}},
        NextCase{
            "WeeklyLastWorkdayOfTheWeek",
            seriesFile("DTSTART:20240308T090000Z\n"
                       "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1\n"),
            {"DTSTART:20240315T090000Z", "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"}},
        // An RDATE comes next: the rule keeps the Mondays its old start gave it.
        NextCase{"RdateNextKeepsTheRulesWeekday",
                 seriesFile("DTSTART;TZID=Europe/Berlin:20240304T090000\nRRULE:FREQ=WEEKLY\n"
                            "RDATE;TZID=Europe/Berlin:20240306T090000\n"),
                 {"DTSTART;TZID=Europe/Berlin:20240306T090000", "RRULE:FREQ=WEEKLY;BYDAY=MO",
                  "RDATE;TZID=Europe/Berlin:20240306T090000"}},
        NextCase{"RdateNextAtAnotherTimeOfDay",
                 seriesFile("DUE:20240304T090000Z\nRRULE:FREQ=DAILY;INTERVAL=2\n"
                            "RDATE:20240302T100000Z,20240304T150000Z\n"),
                 {"DUE:20240304T150000Z", "RRULE:FREQ=DAILY;INTERVAL=2;BYHOUR=9",
                  "RDATE:20240304T150000Z"},
                 {"RDATE:20240302T100000Z"}},
        // Its COUNT becomes the UNTIL of its last member: the 11th and the 18th are left.
        NextCase{"RdateNextOfACountedRule",
                 seriesFile("DUE;TZID=Europe/Berlin:20240304T090000\nRRULE:FREQ=WEEKLY;COUNT=3\n"
                            "RDATE;TZID=Europe/Berlin:20240306T090000\n"),
                 {"DUE;TZID=Europe/Berlin:20240306T090000",
                  "RRULE:FREQ=WEEKLY;UNTIL=20240318T080000Z;BYDAY=MO",
                  "RDATE;TZID=Europe/Berlin:20240306T090000"}},
        NextCase{"MonthlyOnThe31stAfterAnRdate",
                 seriesFile("DTSTART;VALUE=DATE:20240131\nRRULE:FREQ=MONTHLY\n"
                            "RDATE;VALUE=DATE:20240215\n"),
                 {"DTSTART;VALUE=DATE:20240215", "RRULE:FREQ=MONTHLY;BYMONTHDAY=31",
                  "RDATE;VALUE=DATE:20240215"}},
        NextCase{"YearlyOn29FebruaryAfterAnRdate",
                 seriesFile("DTSTART;VALUE=DATE:20240229\nRRULE:FREQ=YEARLY\n"
                            "RDATE;VALUE=DATE:20250301\n"),
                 {"DTSTART;VALUE=DATE:20250301", "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
                  "RDATE;VALUE=DATE:20250301"}},
        // A rule with nothing left goes, while an RDATE goes on.
        NextCase{"RdateAfterTheRulesEnd",
                 seriesFile("DUE:20240304T090000Z\nRRULE:FREQ=DAILY;UNTIL=20240304T090000Z\n"
                            "RDATE:20240310T090000Z\n"),
                 {"DUE:20240310T090000Z", "RDATE:20240310T090000Z"}},
        // Another program completed the second occurrence by an exception: the series goes on
        // with the third; the closed one keeps the second, done, with its exception.
        NextCase{"AnOccurrenceAnExceptionCompletedIsPassedOver",
                 seriesFile("DUE:20240304T090000Z\nRRULE:FREQ=WEEKLY;COUNT=3\n",
                            "BEGIN:VTODO\nUID:u1\nRECURRENCE-ID:20240311T090000Z\n"
                            "STATUS:COMPLETED\nEND:VTODO\n"),
                 {"DUE:20240318T090000Z", "RRULE:FREQ=WEEKLY;COUNT=1"},
                 {"RRULE:FREQ=WEEKLY;UNTIL=20240311T090000Z"}},
        // libical walks this rule hour by hour and would never find a match.
        NextCase{"ARuleThatMatchesNothing",
                 seriesFile("DUE:20240310T093000Z\nRRULE:FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30\n"),
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitSeries, PlainRemindersAreNotDivided) {
  for (const std::string lines :
       {"DUE:20240310T093000Z\n", "RRULE:FREQ=DAILY\n", "RDATE:20240310T093000Z\n"}) {
    std::optional<SeriesSplit> split;
    EXPECT_TRUE(splitSeries(seriesFile(lines), "item", kNow, split).ok()) << lines;
    EXPECT_FALSE(split.has_value()) << lines;
  }
}

TEST(SplitSeries, RulesItCannotFollowAreRefused) {
  for (const std::string lines :
       {"DUE:20240310T093000Z\nRRULE:FREQ=SOMETIMES\n", "DUE:20240310T093000Z\nRRULE:\n",
        "DUE:20240310T093000Z\nRRULE:FREQ=DAILY;INTERVAL=0\n",
        "DUE:20240310T093000Z\nRRULE:FREQ=DAILY\nEXDATE:2024-03-11\n",
        // Even seconds only, and second 1 asked for: beyond what the search skips through.
        "DUE:20240310T093000Z\nRRULE:FREQ=SECONDLY;INTERVAL=2;BYSECOND=1\n",
        // An interval libical would wrap round to 4,464.
        "DUE:20240310T093000Z\nRRULE:FREQ=DAILY;INTERVAL=70000\n",
        // The RDATE falls in a week the rule skips: counted from it, the rule's weeks would be
        // the others.
        "DUE:20240304T090000Z\nRRULE:FREQ=WEEKLY;INTERVAL=2\nRDATE:20240313T090000Z\n",
        "DUE:20240310T093000Z\nRDATE:tomorrow\n"}) {
    std::optional<SeriesSplit> split;
    const Outcome status = splitSeries(seriesFile(lines), "item", kNow, split);
    EXPECT_FALSE(split.has_value()) << lines;
    EXPECT_EQ(status.message(),
              "The reminder repeats by a rule the local store cannot follow, so it was not "
              "closed.")
        << lines;
  }
}

// A weekly series in a zone as a task manager leaves it, with alarms, lines of its own and two
// exceptions; the week of the 31st is skipped, and Berlin changes its offset on the 31st.
const std::string kWater = crlf(
    "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//test//EN\nX-WR-CALNAME:Home\n"
    "BEGIN:VTODO\nUID:water\nDTSTAMP:20240301T100000Z\nCREATED:20240301T100000Z\n"
    "SUMMARY:Water the plants\nX-APPLE-SORT-ORDER:7\nPERCENT_COMPLETE:40\n"
    "DUE;TZID=Europe/Berlin;X-P=\"a;b\":20240324T093000\nRRULE:FREQ=WEEKLY;COUNT=4\n"
    "EXDATE;TZID=Europe/Berlin:20240331T093000\nSTATUS:IN-PROCESS\nPERCENT-COMPLETE:40\n"
    "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240324T081500Z\nEND:VALARM\n"
    "BEGIN:VALARM\nACTION:DISPLAY\nX-APPLE-PROXIMITY:ARRIVE\n"
    "TRIGGER;VALUE=DATE-TIME:19760401T005545Z\nEND:VALARM\nEND:VTODO\n"
    "BEGIN:VTODO\nUID:water\nRECURRENCE-ID;TZID=Europe/Berlin:20240324T093000\n"
    "SUMMARY:Water the plants, this week\nEND:VTODO\n"
    "BEGIN:VTODO\nUID:water\nRECURRENCE-ID;TZID=Europe/Berlin:20240414T093000\n"
    "SUMMARY:Water the plants twice\nEND:VTODO\nEND:VCALENDAR\n");

TEST(SplitSeries, TheNextOccurrenceIsACopyWithItsOwnDatesAndTheLaterExceptions) {
  std::optional<SeriesSplit> split;
  const Outcome status = splitSeries(kWater, "water", kNow, split);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_TRUE(split && split->next);
  const NextOccurrence& next = *split->next;
  const std::string uid = next.uid;
  // The zone the file names and does not define, as a save adds it: with the rules from the
  // year of its earliest date (the location alarm's placeholder) on.
  const auto berlin = vtimezoneForFile("Europe/Berlin", 1976, true);
  ASSERT_TRUE(berlin);
  EXPECT_EQ(next.bytes,
            crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//test//EN\nX-WR-CALNAME:Home\n") +
                *berlin +
                crlf("BEGIN:VTODO\nUID:" + uid +
                     "\nDTSTAMP:20240309T160000Z\nCREATED:20240309T160000Z\n"
                     "SUMMARY:Water the plants\nX-APPLE-SORT-ORDER:7\nPERCENT_COMPLETE:40\n"
                     "DUE;TZID=Europe/Berlin;X-P=\"a;b\":20240407T093000\n"
                     "RRULE:FREQ=WEEKLY;COUNT=2\n"
                     "STATUS:NEEDS-ACTION\nPERCENT-COMPLETE:0\nLAST-MODIFIED:20240309T160000Z\n"
                     "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240407T071500Z\n"
                     "END:VALARM\nBEGIN:VALARM\nACTION:DISPLAY\nX-APPLE-PROXIMITY:ARRIVE\n"
                     "TRIGGER;VALUE=DATE-TIME:19760401T005545Z\nEND:VALARM\nEND:VTODO\n"
                     "BEGIN:VTODO\nUID:" +
                     uid +
                     "\nRECURRENCE-ID;TZID=Europe/Berlin:20240414T093000\n"
                     "SUMMARY:Water the plants twice\nEND:VTODO\nEND:VCALENDAR\n"));
  // The closed one keeps the exception for its own occurrence only.
  EXPECT_EQ(split->completedBytes,
            replaceFirst(replaceFirst(replaceFirst(kWater, "RRULE:FREQ=WEEKLY;COUNT=4\r\n", ""),
                                      "EXDATE;TZID=Europe/Berlin:20240331T093000\r\n", ""),
                         "BEGIN:VTODO\r\nUID:water\r\nRECURRENCE-ID;TZID=Europe/Berlin:"
                         "20240414T093000\r\nSUMMARY:Water the plants twice\r\nEND:VTODO\r\n",
                         ""));
}

TEST(SplitSeries, TheNewUidNamesTheSeriesAndTheOccurrence) {
  const auto uidOf = [](const std::string& file, std::string_view name, Instant now = kNow) {
    std::optional<SeriesSplit> split;
    (void)splitSeries(file, name, now, split);
    return split && split->next ? split->next->uid : "<none>";
  };
  const std::string daily = seriesFile("DUE:20240310T093000Z\nRRULE:FREQ=DAILY\n");
  const std::string first = uidOf(daily, "item");
  EXPECT_EQ(uidOf(daily, "item"), first);
  EXPECT_EQ(uidOf(daily, "item", kNow + std::chrono::hours(5)), first);
  EXPECT_NE(uidOf(replaceFirst(daily, "UID:u1", "UID:u2"), "item"), first);
  EXPECT_NE(uidOf(replaceFirst(daily, "20240310T0930", "20240311T0930"), "item"), first);
  EXPECT_NE(first, "u1");
  // Without a UID the item's name stands for the series, and the copy gets a UID line.
  const std::string noUid = replaceFirst(daily, "UID:u1\n", "");
  EXPECT_NE(uidOf(noUid, "a"), uidOf(noUid, "b"));
  std::optional<SeriesSplit> split;
  ASSERT_TRUE(splitSeries(noUid, "a", kNow, split).ok());
  ASSERT_TRUE(split && split->next);
  EXPECT_NE(split->next->bytes.find("UID:" + split->next->uid + "\n"), std::string::npos);
}

}  // namespace
}  // namespace reminders::vdir::testing
