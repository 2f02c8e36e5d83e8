// Reading item files in the forms other iCalendar programs write them.
#include "store/vdir/item_reader.h"

#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <ctime>

#include "store_fixture.h"
#include "support/berlin_zone.h"
#include "support/utc.h"
#include "support/with_tz.h"

namespace reminders::vdir::testing {
namespace {

using reminders::testing::utc;

DateComponents day(int64_t y, int64_t m, int64_t d) {
  DateComponents c;
  c.year = y, c.month = m, c.day = d;
  return c;
}

DateComponents at(int64_t y, int64_t m, int64_t d, int64_t h, int64_t mi,
                  std::optional<std::string> zone) {
  DateComponents c = day(y, m, d);
  c.hour = h, c.minute = mi, c.second = 0;
  c.timeZone = std::move(zone);
  return c;
}

std::optional<DateComponents> components(const std::optional<StoredDate>& d) {
  if (!d) return std::nullopt;
  return toComponents(*d);
}

const std::string kBerlinZone = reminders::testing::berlinVtimezone();

struct DueCase {
  const char* name;
  std::string file;
  std::optional<DateComponents> due;
  std::optional<DateComponents> start;
  friend void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }
};

class DueForms : public ::testing::TestWithParam<DueCase> {};

TEST_P(DueForms, BecomeTheirComponents) {
  // A UTC date-time is shown in the process's zone: here 09:30 UTC is 10:30 in Berlin.
  const reminders::testing::WithTz zone{std::string("Europe/Berlin")};
  ReminderFields f;
  ASSERT_EQ(readItem(GetParam().file, f), ItemKind::kReminder);
  EXPECT_EQ(components(f.due), GetParam().due);
  EXPECT_EQ(components(f.start), GetParam().start);
}

INSTANTIATE_TEST_SUITE_P(
    WrittenByOtherTools, DueForms,
    ::testing::Values(
        DueCase{"Utc", todoFile("DUE:20240312T093000Z\nDTSTART:20240311T080000Z\n"),
                at(2024, 3, 12, 10, 30, "Europe/Berlin"), at(2024, 3, 11, 9, 0, "Europe/Berlin")},
        // Near midnight the day is the local one: todoman's 00:30 on 10 March in Berlin.
        DueCase{"UtcOnTheLocalDay", todoFile("DUE:20240309T233000Z\n"),
                at(2024, 3, 10, 0, 30, "Europe/Berlin"), std::nullopt},
        // Summer time: 22:30 UTC is 00:30 the next day.
        DueCase{"UtcInSummerTime", todoFile("DUE:20240401T223000Z\n"),
                at(2024, 4, 2, 0, 30, "Europe/Berlin"), std::nullopt},
        DueCase{"DateOnly", todoFile("DUE;VALUE=DATE:20240312\nDTSTART;VALUE=DATE:20240310\n"),
                day(2024, 3, 12), day(2024, 3, 10)},
        DueCase{"BareDate", todoFile("DUE:20240229\n"), day(2024, 2, 29), std::nullopt},
        DueCase{"Floating", todoFile("DUE:20240312T093000\n"), at(2024, 3, 12, 9, 30, std::nullopt),
                std::nullopt},
        DueCase{"TzidWithItsZone",
                std::string("BEGIN:VCALENDAR\nVERSION:2.0\n") + kBerlinZone +
                    "BEGIN:VTODO\nUID:x\nDUE;TZID=Europe/Berlin:20240312T093000\nEND:VTODO\n"
                    "END:VCALENDAR\n",
                at(2024, 3, 12, 9, 30, "Europe/Berlin"), std::nullopt},
        DueCase{"TzidWithoutZone", todoFile("DUE;TZID=America/New_York:20240312T093000\n"),
                at(2024, 3, 12, 9, 30, "America/New_York"), std::nullopt},
        DueCase{"QuotedTzid", todoFile("DUE;TZID=\"Europe/Paris\":20240312T093000\n"),
                at(2024, 3, 12, 9, 30, "Europe/Paris"), std::nullopt},
        DueCase{"LibicalPrefix",
                todoFile("DUE;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20240312T093000\n"
                         "DTSTART;TZID=/freeassociation.sourceforge.net/Tzfile/Asia/Tokyo:"
                         "20240311T070000\n"),
                at(2024, 3, 12, 9, 30, "Europe/Berlin"), at(2024, 3, 11, 7, 0, "Asia/Tokyo")},
        DueCase{"WindowsZoneName", todoFile("DUE;TZID=W. Europe Standard Time:20240312T093000\n"),
                at(2024, 3, 12, 9, 30, "Europe/Berlin"), std::nullopt},
        DueCase{"FoldedLine", todoFile("DUE;TZID=Europe/\n Berlin:2024031\n\t2T093000\n"),
                at(2024, 3, 12, 9, 30, "Europe/Berlin"), std::nullopt},
        DueCase{"LowerCaseNames", todoFile("due;value=date:20240312\n"), day(2024, 3, 12),
                std::nullopt},
        DueCase{"NoDue", todoFile("SUMMARY:x\n"), std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadItem, ZoneTheFileDefinesUnderANameOfItsOwn) {
  for (const OwnZoneFile& c : ownZoneFiles()) {
    ReminderFields f;
    ASSERT_EQ(readItem(c.file, f), ItemKind::kReminder) << c.name;
    EXPECT_EQ(components(f.due), at(2024, 3, 10, 9, 30, c.timeZone)) << c.name;
    // Only a zone this system knows names an instant.
    const std::optional<Instant> instant =
        c.timeZone == "Europe/Berlin" ? std::optional(utc(2024, 3, 10, 8, 30, 0)) : std::nullopt;
    EXPECT_EQ(toInstant(*f.due), instant) << c.name;
  }
  ReminderFields f;
  ASSERT_EQ(readItem(ownZoneFiles()[0].file, f), ItemKind::kReminder);
  EXPECT_EQ(components(f.start), at(2024, 3, 9, 8, 0, "My Zone"));
}

TEST(ReadItem, CompletionAndAlarmsInAZoneTheFileDefinesByItsRules) {
  const std::string zones[] = {
      // A fixed offset, after the to-do.
      "BEGIN:VTIMEZONE\nTZID:My Zone\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
      "TZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n",
      // Central European rules, before it.
      "BEGIN:VTIMEZONE\nTZID:My Zone\nBEGIN:STANDARD\nDTSTART:16011028T030000\n"
      "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\n"
      "END:STANDARD\nBEGIN:DAYLIGHT\nDTSTART:16010325T020000\n"
      "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
      "END:DAYLIGHT\nEND:VTIMEZONE\n"};
  const std::string todo =
      "BEGIN:VTODO\nUID:t\nCOMPLETED;TZID=My Zone:20240712T091500\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT5M\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME;TZID=My Zone:20240312T091500\n"
      "END:VALARM\nEND:VTODO\n"
      // An exception's times are checked but belong to no reminder field.
      "BEGIN:VTODO\nUID:t\nRECURRENCE-ID:20240319T090000Z\n"
      "COMPLETED;TZID=My Zone:20240101T000000\nEND:VTODO\n";
  const std::string head = "BEGIN:VCALENDAR\nVERSION:2.0\n";
  const std::string files[] = {head + todo + zones[0] + "END:VCALENDAR\n",
                               head + zones[1] + todo + "END:VCALENDAR\n"};
  const Instant completions[] = {utc(2024, 7, 12, 8, 15, 0), utc(2024, 7, 12, 7, 15, 0)};
  for (size_t i = 0; i < 2; ++i) {
    ReminderFields f;
    ASSERT_EQ(readItem(files[i], f), ItemKind::kReminder) << i;
    EXPECT_TRUE(f.completed);
    EXPECT_EQ(f.completion, completions[i]) << i;
    ASSERT_EQ(f.alarms.size(), 2u);
    EXPECT_EQ(f.alarms[0], std::nullopt);
    EXPECT_EQ(f.alarms[1], utc(2024, 3, 12, 8, 15, 0)) << i;
  }
}

TEST(ReadItem, TitleIsUnfoldedAndUnescapedWithEitherLineEnd) {
  const std::string lf = todoFile("SUMMARY:Call Bob\\, Alice\\; \\\\then\\nlunch an\n d more\n");
  for (const std::string& file : {lf, crlf(lf)}) {
    ReminderFields f;
    ASSERT_EQ(readItem(file, f), ItemKind::kReminder);
    EXPECT_EQ(f.summary, "Call Bob, Alice; \\then\nlunch and more");
  }
}

TEST(ReadItem, CompletionFromStatusOrDate) {
  struct Case {
    std::string lines;
    bool completed;
    std::optional<Instant> completion;
  };
  const Case cases[] = {
      {"STATUS:NEEDS-ACTION\n", false, std::nullopt},
      {"STATUS:COMPLETED\n", true, std::nullopt},
      {"STATUS:completed\n", true, std::nullopt},
      {"COMPLETED:20240312T081500Z\n", true, utc(2024, 3, 12, 8, 15, 0)},
      {"STATUS:COMPLETED\nCOMPLETED:20240312T081500Z\n", true, utc(2024, 3, 12, 8, 15, 0)},
      {"COMPLETED;TZID=Europe/Berlin:20240312T091500\n", true, utc(2024, 3, 12, 8, 15, 0)},
      {"COMPLETED;TZID=Europe/Berlin:20240712T091500\n", true, utc(2024, 7, 12, 7, 15, 0)},
  };
  for (const Case& c : cases) {
    ReminderFields f;
    ASSERT_EQ(readItem(todoFile(c.lines), f), ItemKind::kReminder) << c.lines;
    EXPECT_EQ(f.completed, c.completed) << c.lines;
    EXPECT_EQ(f.completion, c.completion) << c.lines;
  }
}

TEST(ReadItem, FloatingCompletionIsInTheProcesssZone) {
  const reminders::testing::WithTz zone{std::string("America/New_York")};
  ReminderFields f;
  const ItemKind kind = readItem(todoFile("COMPLETED:20240312T081500\n"), f);
  ASSERT_EQ(kind, ItemKind::kReminder);
  EXPECT_EQ(f.completion, utc(2024, 3, 12, 12, 15, 0));
}

TEST(ReadItem, AlarmsOfTheReminderInOrder) {
  ReminderFields f;
  const std::string file = todoFile(
      "DUE:20240312T093000Z\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240312T081500Z\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER;RELATED=END:-PT15M\nEND:VALARM\n"
      "BEGIN:VALARM\nTRIGGER;VALUE=DATE-TIME;TZID=Europe/Berlin:20240313T091500\n"
      "ACTION:DISPLAY\nEND:VALARM\n"
      // A location alarm: its trigger is a placeholder, before or after the proximity line.
      "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:19760401T005545Z\n"
      "X-APPLE-PROXIMITY:DEPART\nEND:VALARM\n"
      "BEGIN:VALARM\nX-APPLE-PROXIMITY:ARRIVE\nX-APPLE-STRUCTURED-LOCATION;VALUE=URI:geo:1,2\n"
      "TRIGGER;VALUE=DATE-TIME:19760401T005545Z\nACTION:DISPLAY\nEND:VALARM\n"
      "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240312T081600Z\nEND:VALARM\n");
  ASSERT_EQ(readItem(file, f), ItemKind::kReminder);
  ASSERT_EQ(f.alarms.size(), 6u);
  EXPECT_EQ(f.alarms[0], utc(2024, 3, 12, 8, 15, 0));
  EXPECT_EQ(f.alarms[1], std::nullopt);
  EXPECT_EQ(f.alarms[2], utc(2024, 3, 13, 8, 15, 0));
  EXPECT_EQ(f.alarms[3], std::nullopt);
  EXPECT_EQ(f.alarms[4], std::nullopt);
  EXPECT_EQ(f.alarms[5], utc(2024, 3, 12, 8, 16, 0));
}

TEST(ReadItem, RecurrenceExceptionsBelongToTheReminderWithoutRecurrenceId) {
  const std::string file =
      "BEGIN:VCALENDAR\nVERSION:2.0\n"
      "BEGIN:VTODO\nUID:r\nRECURRENCE-ID:20240319T090000Z\nSUMMARY:Moved once\n"
      "DUE:20240320T090000Z\nSTATUS:COMPLETED\n"
      "BEGIN:VALARM\nTRIGGER;VALUE=DATE-TIME:20240320T080000Z\nACTION:DISPLAY\nEND:VALARM\n"
      "END:VTODO\n"
      "BEGIN:VTODO\nUID:r\nSUMMARY:Weekly\nDUE:20240312T090000Z\nRRULE:FREQ=WEEKLY\n"
      "END:VTODO\n"
      "END:VCALENDAR\n";
  ReminderFields f;
  ASSERT_EQ(readItem(file, f), ItemKind::kReminder);
  EXPECT_EQ(f.summary, "Weekly");
  EXPECT_FALSE(f.completed);
  // Read in a process in UTC, the UTC due keeps its fields.
  const reminders::testing::WithTz zone{std::string("UTC")};
  EXPECT_EQ(components(f.due), at(2024, 3, 12, 9, 0, "UTC"));
  EXPECT_TRUE(f.alarms.empty());
}

TEST(ReadItem, KindOfTheFile) {
  struct Case {
    const char* name;
    std::string file;
    ItemKind kind;
  };
  const std::string head = "BEGIN:VCALENDAR\nVERSION:2.0\n";
  const std::string tail = "END:VCALENDAR\n";
  // A reminder with the given lines and a VTIMEZONE for `zone`.
  auto ownZone = [&](const std::string& zone, const std::string& todoLines) {
    return head + "BEGIN:VTIMEZONE\nTZID:" + zone +
           "\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0100\n"
           "TZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\nBEGIN:VTODO\nUID:t\n" +
           todoLines + "END:VTODO\n" + tail;
  };
  const Case cases[] = {
      {"event", eventFile(), ItemKind::kEvent},
      {"task and event",
       head + "BEGIN:VEVENT\nUID:e\nEND:VEVENT\nBEGIN:VTODO\nUID:t\nEND:VTODO\n" + tail,
       ItemKind::kReminder},
      {"journal only", head + "BEGIN:VJOURNAL\nUID:j\nEND:VJOURNAL\n" + tail, ItemKind::kUnusable},
      {"empty calendar", head + tail, ItemKind::kUnusable},
      {"no reminder without recurrence id",
       head + "BEGIN:VTODO\nUID:t\nRECURRENCE-ID:20240312T090000Z\nEND:VTODO\n" + tail,
       ItemKind::kUnusable},
      {"two reminders",
       head + "BEGIN:VTODO\nUID:a\nEND:VTODO\nBEGIN:VTODO\nUID:b\nEND:VTODO\n" + tail,
       ItemKind::kUnusable},
      {"byte order mark and trailing empty lines", "\xEF\xBB\xBF" + todoFile("") + "\n\n",
       ItemKind::kReminder},
      {"no final line end", todoFile("").substr(0, todoFile("").size() - 1), ItemKind::kReminder},
      {"unknown components and X- properties kept apart",
       todoFile("X-EMPTY:\nBEGIN:X-THING\nFOO;X-P=\"a;b:c\":1\nEND:X-THING\n"),
       ItemKind::kReminder},
      {"property names with an underscore",
       todoFile("PERCENT_COMPLETE:50\nX_SOME_TOOL;X-P=1:yes\n"), ItemKind::kReminder},
      {"exception in a zone of its own",
       ownZone("My Zone",
               "END:VTODO\nBEGIN:VTODO\nUID:t\nRECURRENCE-ID;TZID=My Zone:20240312T093000\n"),
       ItemKind::kReminder},
      // Files that do not parse.
      {"empty file", "", ItemKind::kUnusable},
      {"no calendar", "BEGIN:VTODO\nUID:t\nEND:VTODO\n", ItemKind::kUnusable},
      {"unclosed todo", head + "BEGIN:VTODO\nUID:t\n" + tail, ItemKind::kUnusable},
      {"unclosed calendar", head + "BEGIN:VTODO\nUID:t\nEND:VTODO\n", ItemKind::kUnusable},
      {"mismatched end", head + "BEGIN:VTODO\nUID:t\nEND:VEVENT\n" + tail, ItemKind::kUnusable},
      {"line without colon", todoFile("SUMMARY Call Bob\n"), ItemKind::kUnusable},
      {"bad name", todoFile("SUM MARY:x\n"), ItemKind::kUnusable},
      {"unclosed quote", todoFile("SUMMARY;X-A=\"open:x\n"), ItemKind::kUnusable},
      {"quote inside a value", todoFile("SUMMARY;X-A=a\"b\":x\n"), ItemKind::kUnusable},
      {"parameter without value", todoFile("SUMMARY;X-A:x\n"), ItemKind::kUnusable},
      {"continuation first", " BEGIN:VCALENDAR\n" + todoFile(""), ItemKind::kUnusable},
      {"content after the calendar", todoFile("") + "SUMMARY:x\n", ItemKind::kUnusable},
      {"two calendars", todoFile("") + todoFile(""), ItemKind::kUnusable},
      {"day that does not exist", todoFile("DUE;VALUE=DATE:20230229\n"), ItemKind::kUnusable},
      {"month 13", todoFile("DUE:20241301T090000Z\n"), ItemKind::kUnusable},
      {"hour 24", todoFile("DTSTART:20240312T240000Z\n"), ItemKind::kUnusable},
      {"date in a date-time", todoFile("DUE;VALUE=DATE-TIME:20240312\n"), ItemKind::kUnusable},
      {"garbage due", todoFile("DUE:tomorrow\n"), ItemKind::kUnusable},
      {"period due", todoFile("DUE;VALUE=PERIOD:20240312T090000Z/PT1H\n"), ItemKind::kUnusable},
      {"unknown zone", todoFile("DUE;TZID=Mars/Olympus:20240312T093000\n"), ItemKind::kUnusable},
      {"zone of its own that another file would define",
       ownZone("Other Zone", "DUE;TZID=My Zone:20240312T093000\n"), ItemKind::kUnusable},
      {"zone of its own named by a TZID outside a VTIMEZONE",
       todoFile("TZID:My Zone\nDUE;TZID=My Zone:20240312T093000\n"), ItemKind::kUnusable},
      // Completion and alarm times must be instants, which a zone without rules does not give.
      {"completed in a zone of its own without rules",
       head +
           "BEGIN:VTIMEZONE\nTZID:My Zone\nEND:VTIMEZONE\nBEGIN:VTODO\nUID:t\n"
           "COMPLETED;TZID=My Zone:20240312T093000\nEND:VTODO\n" +
           tail,
       ItemKind::kUnusable},
      {"absolute trigger in a zone of its own that another file would define",
       ownZone("Other Zone",
               "BEGIN:VALARM\nTRIGGER;VALUE=DATE-TIME;TZID=My Zone:20240312T081500\n"
               "ACTION:DISPLAY\nEND:VALARM\n"),
       ItemKind::kUnusable},
      {"completed as a date", todoFile("COMPLETED;VALUE=DATE:20240312\n"), ItemKind::kUnusable},
      {"bad recurrence id", todoFile("RECURRENCE-ID:soon\n"), ItemKind::kUnusable},
      {"bad absolute trigger",
       todoFile("BEGIN:VALARM\nTRIGGER;VALUE=DATE-TIME:-PT15M\nEND:VALARM\n"), ItemKind::kUnusable},
      {"binary", std::string("BEGIN:VCALENDAR\n\0\x01\x02", 19), ItemKind::kUnusable},
  };
  for (const Case& c : cases) {
    ReminderFields f;
    EXPECT_EQ(readItem(c.file, f), c.kind) << c.name;
  }
}

}  // namespace
}  // namespace reminders::vdir::testing

namespace reminders::vdir::testing {
namespace {

// A weekly series from Monday 4 March 2024 09:00 UTC with an alarm, and `exception`, a VTODO
// placed before the series' own VTODO or after it.
std::string withException(const std::string& exception, bool first) {
  const std::string series =
      "BEGIN:VTODO\nUID:s\nSUMMARY:Series\nDTSTART:20240304T080000Z\nDUE:20240304T090000Z\n"
      "RRULE:FREQ=WEEKLY\nBEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240304T084500Z\n"
      "END:VALARM\nEND:VTODO\n";
  const std::string other = "BEGIN:VTODO\nUID:s\n" + exception + "END:VTODO\n";
  return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//test//EN\n" +
         (first ? other + series : series + other) + "END:VCALENDAR\n";
}

struct ShownCase {
  const char* name;
  std::string exception;
  std::string summary;
  std::string due;  // UTC, as formatUtc writes it; "" for none
  bool completed;
  size_t alarms;
  friend void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.name; }
};

class CurrentOccurrence : public ::testing::TestWithParam<ShownCase> {};

TEST_P(CurrentOccurrence, IsWhatTheReminderShows) {
  const ShownCase& c = GetParam();
  for (const bool first : {false, true}) {
    SCOPED_TRACE(first ? "exception first" : "exception last");
    ReminderFields f;
    ASSERT_EQ(readItem(withException(c.exception, first), f), ItemKind::kReminder);
    EXPECT_EQ(f.summary.value_or(""), c.summary);
    EXPECT_EQ(f.due ? formatUtc(*toInstant(*f.due)) : "", c.due);
    EXPECT_EQ(f.completed, c.completed);
    EXPECT_EQ(f.alarms.size(), c.alarms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, CurrentOccurrence,
    ::testing::Values(
        ShownCase{"RetitledOnly", "RECURRENCE-ID:20240304T080000Z\nSUMMARY:This week\n",
                  "This week", "20240304T090000Z", false, 0},
        ShownCase{"Moved",
                  "RECURRENCE-ID:20240304T080000Z\nDUE:20240305T170000Z\nBEGIN:VALARM\n"
                  "ACTION:DISPLAY\nTRIGGER:-PT5M\nEND:VALARM\nBEGIN:VALARM\nACTION:DISPLAY\n"
                  "TRIGGER:-PT1H\nEND:VALARM\n",
                  "Series", "20240305T170000Z", false, 2},
        // Its start alone moved: it has no due of its own.
        ShownCase{"StartMovedWithoutADue",
                  "RECURRENCE-ID:20240304T080000Z\nDTSTART:20240305T080000Z\n", "Series", "", false,
                  0},
        // Done already: the series is shown at its next occurrence, with its own alarm moved.
        ShownCase{"CompletedByAnotherProgram", "RECURRENCE-ID:20240304T080000Z\nSTATUS:COMPLETED\n",
                  "Series", "20240311T090000Z", false, 1},
        // The same instant written in a zone names the same occurrence.
        ShownCase{"InAZone", "RECURRENCE-ID;TZID=Europe/Berlin:20240304T090000\nSUMMARY:Zoned\n",
                  "Zoned", "20240304T090000Z", false, 0},
        // Not the current occurrence: the series' own VTODO is the reminder.
        ShownCase{"ALaterOccurrence", "RECURRENCE-ID:20240311T080000Z\nSUMMARY:Later\n", "Series",
                  "20240304T090000Z", false, 1},
        ShownCase{"TheDueIsNotTheAnchor", "RECURRENCE-ID:20240304T090000Z\nSUMMARY:Due\n", "Series",
                  "20240304T090000Z", false, 1},
        ShownCase{"ADayForADateTime", "RECURRENCE-ID;VALUE=DATE:20240304\nSUMMARY:Day\n", "Series",
                  "20240304T090000Z", false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// An exception overrides the occurrence its RECURRENCE-ID names as an instant, whatever wall
// clock and zone it is written with: close wall clocks may name one instant, far ones never do.
TEST(ReadItem, ExceptionNamesItsOccurrenceByInstant) {
  struct Case {
    const char* name;
    const char* start;  // the series' DTSTART
    const char* id;     // the exception's RECURRENCE-ID
    bool overrides;
  };
  const Case cases[] = {
      {"same wall clock", ";TZID=Europe/Berlin:20240304T090000",
       ";TZID=Europe/Berlin:20240304T090000", true},
      // 02:30 does not exist that night and is read with the offset before the gap: 01:30 UTC,
      // which is 03:30 after it.
      {"skipped time is the one after the gap", ";TZID=Europe/Berlin:20240331T033000",
       ";TZID=Europe/Berlin:20240331T023000", true},
      {"an hour apart", ";TZID=Europe/Berlin:20240304T090000",
       ";TZID=Europe/Berlin:20240304T100000", false},
      {"a week apart", ";TZID=Europe/Berlin:20240304T090000", ";TZID=Europe/Berlin:20240311T090000",
       false},
      {"a month apart", ";TZID=Europe/Berlin:20240304T090000",
       ";TZID=Europe/Berlin:20240404T090000", false},
      {"the same instant in UTC", ";TZID=Europe/Berlin:20240304T090000", ":20240304T080000Z", true},
      {"a month apart in UTC", ":20240304T080000Z", ":20240404T080000Z", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = std::string(
                                 "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//test//EN\n"
                                 "BEGIN:VTODO\nUID:s\nSUMMARY:Series\nDTSTART") +
                             c.start + "\nRRULE:FREQ=DAILY\nEND:VTODO\nBEGIN:VTODO\nUID:s\n" +
                             "RECURRENCE-ID" + c.id + "\nSUMMARY:Moved\nEND:VTODO\nEND:VCALENDAR\n";
    ReminderFields f;
    ASSERT_EQ(readItem(file, f), ItemKind::kReminder);
    EXPECT_EQ(f.summary.value_or(""), c.overrides ? "Moved" : "Series");
  }
}

}  // namespace
}  // namespace reminders::vdir::testing
