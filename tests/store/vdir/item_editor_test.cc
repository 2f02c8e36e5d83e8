// The editor alone: which lines a change replaces, inserts or deletes, and what it refuses.
#include "store/vdir/item_editor.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "store_fixture.h"
#include "support/utc.h"

namespace reminders::vdir::testing {
namespace {

using reminders::testing::utc;

const Instant kNow = utc(2024, 3, 15, 10, 0, 0);

ItemChange changeAtNow() {
  ItemChange c;
  c.now = kNow;
  return c;
}

ItemChange closing() {
  ItemChange c = changeAtNow();
  c.completed = true;
  return c;
}

ItemChange reopening() {
  ItemChange c = changeAtNow();
  c.completed = false;
  return c;
}

ItemChange dueOn(int64_t y, int64_t m, int64_t d) {
  ItemChange c = changeAtNow();
  DateComponents due;
  due.year = y, due.month = m, due.day = d;
  c.setDue = true;
  c.due = due;
  return c;
}

ItemChange withoutDue() {
  ItemChange c = changeAtNow();
  c.setDue = true;
  return c;
}

ItemChange movingAlarm(size_t alarm) {
  ItemChange c = changeAtNow();
  c.alarmTriggers.emplace_back(alarm, utc(2024, 3, 19, 8, 0, 0));
  return c;
}

std::string calendar(const std::string& inside) {
  return "BEGIN:VCALENDAR\nVERSION:2.0\n" + inside + "END:VCALENDAR\n";
}

struct EditCase {
  const char* name;
  std::string before;
  ItemChange change;
  std::string after;
  friend void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }
};

class EditItem : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditItem, TouchesOnlyTheLinesOfTheChange) {
  std::string out;
  const Outcome status = editItem(GetParam().before, GetParam().change, out);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(out, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, EditItem,
    ::testing::Values(
        // New lines go before the VTODO's END, in its line-end style.
        EditCase{"CloseInsertsItsLines",
                 crlf(calendar("BEGIN:VTODO\nUID:a\nSUMMARY:x\nEND:VTODO\n")), closing(),
                 crlf(calendar("BEGIN:VTODO\nUID:a\nSUMMARY:x\nSTATUS:COMPLETED\n"
                               "COMPLETED:20240315T100000Z\nPERCENT-COMPLETE:100\n"
                               "LAST-MODIFIED:20240315T100000Z\nDTSTAMP:20240315T100000Z\n"
                               "END:VTODO\n"))},
        // Lines that exist are replaced where they are (a folded one whole), COMPLETED goes,
        // and inserted ones go before the first subcomponent.
        EditCase{"ReopenReplacesInPlace",
                 calendar("BEGIN:VTODO\nDTSTAMP:20200101T000000Z\nUID:a\nstatus:COMP\n LETED\n"
                          "COMPLETED:20240301T000000Z\nPERCENT-COMPLETE:100\nBEGIN:VALARM\n"
                          "TRIGGER:-PT5M\nEND:VALARM\nEND:VTODO\n"),
                 reopening(),
                 calendar("BEGIN:VTODO\nDTSTAMP:20240315T100000Z\nUID:a\nSTATUS:NEEDS-ACTION\n"
                          "PERCENT-COMPLETE:0\nLAST-MODIFIED:20240315T100000Z\nBEGIN:VALARM\n"
                          "TRIGGER:-PT5M\nEND:VALARM\nEND:VTODO\n")},
        EditCase{"ADueTakesTheDurationsPlace",
                 calendar("BEGIN:VTODO\nUID:a\nDTSTART:20240301T090000Z\nDURATION:PT1H\n"
                          "LAST-MODIFIED:20240101T000000Z\nEND:VTODO\n"),
                 dueOn(2024, 3, 20),
                 calendar("BEGIN:VTODO\nUID:a\nDTSTART:20240301T090000Z\nDUE;VALUE=DATE:20240320\n"
                          "LAST-MODIFIED:20240315T100000Z\nDTSTAMP:20240315T100000Z\n"
                          "END:VTODO\n")},
        EditCase{"ARemovedDueTakesEveryDueLine",
                 calendar("BEGIN:VTODO\nUID:a\nDUE:20240301T090000Z\nDUE:20240302T090000Z\n"
                          "END:VTODO\n"),
                 withoutDue(),
                 calendar("BEGIN:VTODO\nUID:a\nLAST-MODIFIED:20240315T100000Z\n"
                          "DTSTAMP:20240315T100000Z\nEND:VTODO\n")},
        // The first alarm's relative trigger becomes absolute; the second alarm, without a
        // trigger, gets one before its END.
        EditCase{"MovedAlarms",
                 calendar("BEGIN:VTODO\nUID:a\nBEGIN:VALARM\nTRIGGER:-PT15M\nTRIGGER:-PT1M\n"
                          "END:VALARM\nBEGIN:VALARM\nACTION:DISPLAY\nEND:VALARM\nEND:VTODO\n"),
                 [] {
                   ItemChange c = movingAlarm(0);
                   c.alarmTriggers.emplace_back(1, utc(2024, 3, 19, 9, 0, 0));
                   return c;
                 }(),
                 calendar("BEGIN:VTODO\nUID:a\nLAST-MODIFIED:20240315T100000Z\n"
                          "DTSTAMP:20240315T100000Z\nBEGIN:VALARM\n"
                          "TRIGGER;VALUE=DATE-TIME:20240319T080000Z\nTRIGGER:-PT1M\nEND:VALARM\n"
                          "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240319T090000Z\n"
                          "END:VALARM\nEND:VTODO\n")},
        // Only the VTODO without RECURRENCE-ID is the reminder, wherever it stands.
        EditCase{
            "ExceptionsStayAsTheyAre",
            calendar("BEGIN:VTODO\nUID:a\nRECURRENCE-ID:20240301T090000Z\nSTATUS:NEEDS-ACTION\n"
                     "END:VTODO\nBEGIN:VTODO\nUID:a\nSTATUS:NEEDS-ACTION\nEND:VTODO\n"),
            closing(),
            calendar("BEGIN:VTODO\nUID:a\nRECURRENCE-ID:20240301T090000Z\nSTATUS:NEEDS-ACTION\n"
                     "END:VTODO\nBEGIN:VTODO\nUID:a\nSTATUS:COMPLETED\n"
                     "COMPLETED:20240315T100000Z\nPERCENT-COMPLETE:100\n"
                     "LAST-MODIFIED:20240315T100000Z\nDTSTAMP:20240315T100000Z\n"
                     "END:VTODO\n")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditItem, AZoneTheFileLacksGetsItsVtimezoneBeforeTheFirstOtherComponent) {
  const std::string before = calendar(
      "BEGIN:VTIMEZONE\nTZID:Europe/Paris\nBEGIN:STANDARD\nDTSTART:19701025T030000\n"
      "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n"
      "BEGIN:VTODO\nUID:a\nEND:VTODO\n");
  ItemChange change = dueOn(2024, 3, 20);
  change.due->hour = 9, change.due->minute = 0, change.due->second = 0;
  change.due->timeZone = "Europe/Berlin";
  std::string out;
  ASSERT_TRUE(editItem(before, change, out).ok());
  const size_t zone = out.find("BEGIN:VTIMEZONE\nTZID:Europe/Berlin\n");
  ASSERT_NE(zone, std::string::npos) << out;
  EXPECT_GT(zone, out.find("END:VTIMEZONE\n"));
  EXPECT_LT(zone, out.find("BEGIN:VTODO\n"));
  EXPECT_NE(out.find("DUE;TZID=Europe/Berlin:20240320T090000\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);

  // A zone the file defines is named by its TZID and gets nothing more.
  change.due->timeZone = "Europe/Paris";
  ASSERT_TRUE(editItem(before, change, out).ok());
  EXPECT_EQ(out.find("TZID:Europe/Berlin"), std::string::npos) << out;
  EXPECT_NE(out.find("DUE;TZID=Europe/Paris:20240320T090000\n"), std::string::npos) << out;
}

struct RefusalCase {
  const char* name;
  std::string before;
  ItemChange change;
  std::string message;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class EditItemRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(EditItemRefuses, AndSaysWhy) {
  std::string out = "untouched";
  const Outcome status = editItem(GetParam().before, GetParam().change, out);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.message(), GetParam().message);
  EXPECT_EQ(out, "untouched");
}

const std::string kTodo = calendar("BEGIN:VTODO\nUID:a\nBEGIN:VALARM\nEND:VALARM\nEND:VTODO\n");
constexpr const char* kNoReminder =
    "The reminder's file holds no reminder the local store can change.";

INSTANTIATE_TEST_SUITE_P(
    Changes, EditItemRefuses,
    ::testing::Values(RefusalCase{"OnlyExceptions",
                                  calendar("BEGIN:VTODO\nRECURRENCE-ID:20240301\nEND:VTODO\n"),
                                  closing(), kNoReminder},
                      RefusalCase{"NotAFileThatParses",
                                  "BEGIN:VCALENDAR\nBEGIN:VTODO\nEND:VCALENDAR\n", closing(),
                                  kNoReminder},
                      RefusalCase{"DueWithoutADay", kTodo, dueOn(2024, 3, kUndefinedComponent),
                                  "The new due date cannot be written to an iCalendar file."},
                      RefusalCase{"StartInAnUnknownZone", kTodo,
                                  [] {
                                    ItemChange c = changeAtNow();
                                    c.setStart = true;
                                    c.start = DateComponents{};
                                    c.start->year = 2024, c.start->month = 3, c.start->day = 20;
                                    c.start->hour = 9, c.start->timeZone = "Mars/Olympus";
                                    return c;
                                  }(),
                                  "The new start date cannot be written to an iCalendar file."},
                      RefusalCase{"AlarmTheFileDoesNotHave", kTodo, movingAlarm(1),
                                  "The reminder's alarms changed while it was being saved."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reminders::vdir::testing
