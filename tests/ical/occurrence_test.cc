// The occurrence after the closed one of a series, from the series' lines alone: which member of
// the recurrence set comes next, how its rules, RDATEs and EXDATEs go on, where its due and its
// alarms fall; and the pieces it is made of (the series' frame, the walk of one rule).
#include "ical/occurrence.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ical/rule_walk.h"
#include "ical/series_frame.h"
#include "support/with_tz.h"
#include "time/iso8601.h"

namespace reminders::ical::testing {
namespace {

// A property as "PARAMS:VALUE" (PARAMS each starting with ';'), split at its first ':'.
struct Line {
  std::string params, value;
  // An empty PARAMS part is written as a leading colon, as in ":20240304T090000Z". The colon must
  // be there: without one, `find` returns npos, npos + 1 wraps to 0, and both parts become the
  // whole text.
  explicit Line(const std::string& text) {
    const size_t colon = text.find(':');
    params = text.substr(0, colon);
    value = text.substr(colon + 1);
  }
  DateText view() const { return {params, value}; }
};

// A series written as the lines of its VTODO, held for the views of SeriesLines.
struct Written {
  std::string anchor = {};
  std::optional<std::string> due = {};
  std::vector<std::string> rules = {}, rdates = {}, exdates = {};
  // The flag becomes the `doneExceptions` entry that goes with this RECURRENCE-ID.
  std::vector<std::pair<std::string, bool>> exceptions = {};  // RECURRENCE-ID, done
  std::vector<std::string> triggers = {};
};

struct Case {
  const char* name = {};
  Written series = {};
  // The next occurrence's start as formatClock writes it in the anchor's form, "none" when the
  // series ends, "refused" when it cannot be followed.
  std::string next = {};
  std::optional<std::string> due = {};                 // the moved DUE, so written
  // One entry for each rule of the series, in the same order.
  std::vector<std::optional<std::string>> rules = {};  // each rule as it goes on
  // An empty entry stands for a date that does not go on, such as the EXDATE of 5 March once the
  // series has moved to 6 March.
  std::vector<std::optional<std::string>> rdates = {}, exdates = {};
  // One entry for each exception, true when it still lies ahead of the next occurrence. With the
  // next one on 6 March, the exception of 5 March gives false and that of 7 March true.
  std::vector<bool> later = {};
  // True in the table only where an exception, that of 5 March, falls between the closed
  // occurrence of 4 March and the next one of 6 March. An exception on the closed day itself does
  // not count.
  bool between = false;
  std::vector<std::string> triggers = {};  // the moved alarm instants, in ISO form
};

// Folds the three outcomes into one string, so a case can name its expectation in a single field,
// and leaves the whole occurrence in `next` for the other checks.
std::string run(const Written& w, std::optional<Occurrence>& next) {
  std::vector<Line> keep;
  // `lines` holds views into the strings of `keep`. Growing the vector would move the strings and
  // leave those views dangling, so the room is reserved first, and a case may use at most 64
  // properties in all.
  keep.reserve(64);
  const auto view = [&](const std::string& text) { return keep.emplace_back(text).view(); };
  SeriesLines lines;
  lines.anchor = view(w.anchor);
  if (w.due) lines.due = view(*w.due);
  // A rule has no parameters; the colon put in front makes `Line` take the whole text as its
  // value.
  for (const std::string& r : w.rules) lines.rules.push_back(keep.emplace_back(":" + r).value);
  for (const std::string& r : w.rdates) lines.rdates.push_back(view(r));
  for (const std::string& e : w.exdates) lines.exdates.push_back(view(e));
  // The two vectors run in parallel, so every id needs its flag pushed with it.
  for (const auto& [id, done] : w.exceptions) {
    lines.recurrenceIds.push_back(view(id));
    lines.doneExceptions.push_back(done);
  }
  for (const std::string& t : w.triggers) lines.alarmTriggers.push_back(view(t));
  // False means the lines could not be followed, while true with an empty `next` means the series
  // is over. The order of the two checks keeps them apart.
  if (!nextOccurrence(lines, next)) return "refused";
  if (!next) return "none";
  return formatClock(next->start, next->startForm);
}

class NextOccurrence : public ::testing::TestWithParam<Case> {};

TEST_P(NextOccurrence, FollowsTheSeriesFromItsLines) {
  // Fixes the process's zone so that results do not depend on the machine's.
  const reminders::testing::WithTz berlin("Europe/Berlin");
  const Case& c = GetParam();
  std::optional<Occurrence> next;
  ASSERT_EQ(run(c.series, next), c.next);
  // For "none" and "refused" the string has said everything, and there is no occurrence to look
  // into.
  if (!next) return;
  // The due is formatted in its own form, which need not be that of the start.
  EXPECT_EQ(next->due ? std::optional(formatClock(*next->due, next->dueForm)) : std::nullopt,
            c.due);
  EXPECT_EQ(next->rules, c.rules);
  // Compared only where the case expects some, so a case that gives RDATEs or EXDATEs without
  // listing the outcome does not check them. The rules, exceptions and alarms below and above are
  // always compared.
  if (!c.rdates.empty()) {
    EXPECT_EQ(next->rdates, c.rdates);
  }
  if (!c.exdates.empty()) {
    EXPECT_EQ(next->exdates, c.exdates);
  }
  EXPECT_EQ(next->later, c.later);
  EXPECT_EQ(next->between, c.between);
  std::vector<std::string> triggers;
  for (const Instant t : next->alarmTriggers) triggers.push_back(formatInternetDateTimeUtc(t));
  EXPECT_EQ(triggers, c.triggers);
}

// 4 March 2024 is a Monday. COUNT includes the closed occurrence, so 3 becomes 2 and 1 ends the
// series. The RDATE on Wednesday 6 March comes before the rule's next Monday; the series then
// starts on a Wednesday, and BYDAY=MO is added to keep the rule on Mondays. Berlin moves its
// clocks on 31 March, so 09:30 to 09:30 is only 23 hours there: days are counted on the wall
// clock. The due stays one hour after the start, and the absolute alarm moves seven days along
// with its weekly series.
INSTANTIATE_TEST_SUITE_P(
    Series, NextOccurrence,
    ::testing::Values(
        Case{.name = "DailyDays",
             .series = {.anchor = ";VALUE=DATE:20240304", .rules = {"FREQ=DAILY"}},
             .next = "20240305",
             .rules = {"FREQ=DAILY"}},
        Case{.name = "WeeklyCountLowered",
             .series = {.anchor = ";VALUE=DATE:20240304", .rules = {"FREQ=WEEKLY;COUNT=3"}},
             .next = "20240311",
             .rules = {"FREQ=WEEKLY;COUNT=2"}},
        Case{.name = "CountOfOneEnds",
             .series = {.anchor = ";VALUE=DATE:20240304", .rules = {"FREQ=WEEKLY;COUNT=1"}},
             .next = "none"},
        Case{.name = "UntilUsedUpEnds",
             .series = {.anchor = ";VALUE=DATE:20240304", .rules = {"FREQ=DAILY;UNTIL=20240304"}},
             .next = "none"},
        Case{.name = "ExdateInTheWay",
             .series = {.anchor = ";VALUE=DATE:20240304",
                        .rules = {"FREQ=DAILY"},
                        .exdates = {";VALUE=DATE:20240305"}},
             .next = "20240306",
             .rules = {"FREQ=DAILY"},
             .exdates = {std::nullopt}},
        Case{.name = "RdateBeforeTheRuleKeepsTheRulesDay",
             .series = {.anchor = ";TZID=Europe/Berlin:20240304T090000",
                        .rules = {"FREQ=WEEKLY"},
                        .rdates = {";TZID=Europe/Berlin:20240306T090000"}},
             .next = "20240306T090000",
             .rules = {"FREQ=WEEKLY;BYDAY=MO"},
             .rdates = {"20240306T090000"}},
        Case{.name = "DoneExceptionsAreSkipped",
             .series = {.anchor = ";VALUE=DATE:20240304",
                        .rules = {"FREQ=DAILY"},
                        .exceptions = {{";VALUE=DATE:20240305", true},
                                       {";VALUE=DATE:20240307", false}}},
             .next = "20240306",
             .rules = {"FREQ=DAILY"},
             .later = {false, true},
             .between = true},
        Case{.name = "ExceptionOfTheClosedOccurrenceStays",
             .series = {.anchor = ";VALUE=DATE:20240304",
                        .rules = {"FREQ=DAILY"},
                        .exceptions = {{";VALUE=DATE:20240304", false}}},
             .next = "20240305",
             .rules = {"FREQ=DAILY"},
             .later = {false}},
        Case{.name = "WallClockKeptAcrossTheChangeOfOffset",
             .series = {.anchor = ";TZID=Europe/Berlin:20240330T093000", .rules = {"FREQ=DAILY"}},
             .next = "20240331T093000",
             .rules = {"FREQ=DAILY"}},
        Case{.name = "UtcForm",
             .series = {.anchor = ":20240304T090000Z", .rules = {"FREQ=DAILY"}},
             .next = "20240305T090000Z",
             .rules = {"FREQ=DAILY"}},
        Case{.name = "MonthlyOnThe31stSkipsShortMonths",
             .series = {.anchor = ";VALUE=DATE:20240131", .rules = {"FREQ=MONTHLY"}},
             .next = "20240331",
             .rules = {"FREQ=MONTHLY"}},
        Case{.name = "DueBesideTheStartMovesAsMuch",
             .series = {.anchor = ":20240304T090000",
                        .due = ":20240304T100000",
                        .rules = {"FREQ=DAILY"}},
             .next = "20240305T090000",
             .due = "20240305T100000",
             .rules = {"FREQ=DAILY"}},
        Case{.name = "AbsoluteAlarmMovesWithTheDue",
             .series = {.anchor = ":20240304T090000Z",
                        .rules = {"FREQ=WEEKLY"},
                        .triggers = {";VALUE=DATE-TIME:20240304T080000Z"}},
             .next = "20240311T090000Z",
             .rules = {"FREQ=WEEKLY"},
             .triggers = {"2024-03-11T08:00:00.000Z"}},
        Case{.name = "UnreadableRuleIsRefused",
             .series = {.anchor = ";VALUE=DATE:20240304", .rules = {"FREQ=SOMETIMES"}},
             .next = "refused"},
        Case{.name = "UnreadableRdateIsRefused",
             .series = {.anchor = ";VALUE=DATE:20240304",
                        .rules = {"FREQ=DAILY"},
                        .rdates = {";VALUE=DATE:2024-03-05"}},
             .next = "refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// The uid follows from the arguments alone, so working out the same occurrence twice gives the
// same uid instead of a second task, while a change in any one argument gives another.
TEST(OccurrenceUid, IsTheSameForTheSameOccurrenceAndAnotherForAVariant) {
  const std::string a = occurrenceUid("series", "20240305", 0);
  EXPECT_EQ(a, occurrenceUid("series", "20240305", 0));
  EXPECT_NE(a, occurrenceUid("series", "20240306", 0));
  EXPECT_NE(a, occurrenceUid("other", "20240305", 0));
  EXPECT_NE(a, occurrenceUid("series", "20240305", 1));
  // The length of a UUID in its usual text form, hyphens included.
  EXPECT_EQ(a.size(), 36u);
}

// The frame is the anchor's zone, here Berlin, in which all dates of the series are compared as
// wall-clock values. 08:00 UTC on 5 March is 09:00 there. The UNTIL check uses July, when Berlin
// is two hours ahead, so 09:00 gives 07:00 UTC although the anchor itself lies in winter time.
TEST(SeriesFrame, ReadsDatesOfOtherFormsInTheAnchorsZone) {
  const reminders::testing::WithTz berlin("Europe/Berlin");
  // No zones defined by the file, so the anchor's zone has to be one known by name.
  const std::map<std::string, std::string_view> noZones;
  const auto anchor =
      parseDateValue("20240304T090000", ";TZID=Europe/Berlin", DateForms::kDateOrDateTime);
  ASSERT_TRUE(anchor);
  const Series s(*anchor, noZones);
  const auto utc = parseDateValue("20240305T080000Z", "", DateForms::kDateOrDateTime);
  const auto day = parseDateValue("20240306", ";VALUE=DATE", DateForms::kDateOrDateTime);
  ASSERT_TRUE(utc && day);
  EXPECT_EQ(s.inFrame(*utc), (WallClock{2024, 3, 5, 9, 0, 0}));
  // A day at the anchor's time of day, or at the time asked for.
  EXPECT_EQ(s.inFrame(*day), (WallClock{2024, 3, 6, 9, 0, 0}));
  EXPECT_EQ(s.inFrame(*day, 0), (WallClock{2024, 3, 6, 0, 0, 0}));
  // An UNTIL in a zone of its own is written as the instant in UTC.
  EXPECT_EQ(s.frame().untilText(WallClock{2024, 7, 1, 9, 0, 0}), "20240701T070000Z");
}

TEST(RuleWalk, RewritesARuleForASeriesGoingOnElsewhere) {
  EXPECT_EQ(intervalOf("FREQ=DAILY"), 1);
  EXPECT_EQ(intervalOf("FREQ=DAILY;INTERVAL=3"), 3);
  // An interval of this size is not taken over: the answer is 0, which differs from the 1 given
  // for a rule without an INTERVAL.
  EXPECT_EQ(intervalOf("FREQ=DAILY;INTERVAL=40000"), 0);
  // The new count takes the place of the old one and the other parts keep their order. In the next
  // check UNTIL replaces COUNT, as a rule may not carry both, and the extra parts go at the end.
  EXPECT_EQ(rewrittenRule("FREQ=WEEKLY;COUNT=5;BYDAY=MO", 2, std::nullopt, ""),
            "FREQ=WEEKLY;COUNT=2;BYDAY=MO");
  EXPECT_EQ(rewrittenRule("FREQ=WEEKLY;COUNT=5", std::nullopt, "20240401", ";BYDAY=MO"),
            "FREQ=WEEKLY;UNTIL=20240401;BYDAY=MO");
  const ParsedRule weekly("FREQ=WEEKLY");
  // The rule's old start and the one it goes on from. They differ in weekday and hour, and those
  // are the parts the rule had silently taken from its start; the minutes agree, so no BYMINUTE is
  // expected. With the last argument true the hour is left out too.
  const WallClock monday{2024, 3, 4, 9, 0, 0}, wednesday{2024, 3, 6, 10, 0, 0};
  EXPECT_EQ(impliedParts(weekly.value, monday, wednesday, false), ";BYDAY=MO;BYHOUR=9");
  EXPECT_EQ(impliedParts(weekly.value, monday, wednesday, true), ";BYDAY=MO");
  const ParsedRule everyOtherWeek("FREQ=WEEKLY;INTERVAL=2");
  // Counting from the week of 4 March, every second week includes that of 18 March, so 20 March is
  // in step, although it is a Wednesday. 13 March falls in the week between. Only the week matters
  // here, not the day.
  EXPECT_TRUE(samePhase(everyOtherWeek.value, monday, WallClock{2024, 3, 20, 9, 0, 0}));
  EXPECT_FALSE(samePhase(everyOtherWeek.value, monday, WallClock{2024, 3, 13, 9, 0, 0}));
}

TEST(RuleWalk, TheLastMemberOfACountedRule) {
  const std::map<std::string, std::string_view> noZones;
  const auto anchor = parseDateValue("20240304", ";VALUE=DATE", DateForms::kDateOrDateTime);
  ASSERT_TRUE(anchor);
  const Series s(*anchor, noZones);
  // The anchor is the first member, so COUNT=3 from 4 March means 4, 11 and 18 March, and COUNT=2
  // ends on 11 March. An anchor that is a plain day gives midnight as the time.
  EXPECT_EQ(lastMember("FREQ=WEEKLY;COUNT=3", s, 3), (WallClock{2024, 3, 18, 0, 0, 0}));
  EXPECT_EQ(lastMember("FREQ=WEEKLY;COUNT=2", s, 2), (WallClock{2024, 3, 11, 0, 0, 0}));
}

}  // namespace
}  // namespace reminders::ical::testing
