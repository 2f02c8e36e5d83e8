// Time zones as the host sees them through the built helper: the system's rules for TZIDs and
// TZ, dues in UTC form shown in the process's zone, zones a file defines itself, and the
// VTIMEZONE a save adds.
#include "../store_fixture.h"
#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::vdir::testing {
namespace {

using reminders::testing::ChildResult;
using reminders::testing::expectAnswer;
using reminders::testing::kChanged;
using reminders::testing::kNotFound;
using reminders::testing::runProgram;

class ZoneEndToEnd : public StoreTest {
 protected:
  ChildResult run(const std::vector<std::string>& args, const std::string& tz) const {
    return runProgram(REMINDERS_HELPER_PATH, args,
                      {"XDG_DATA_HOME=" + base_.string(), "TZ=" + tz, "LANG=C.UTF-8"});
  }

  // `open` of the one list "a/l" holding the one reminder "r": its due.
  std::string openDue(const std::string& tz) const {
    const ChildResult r = run({"open"}, tz);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const std::string marker = R"("due":)";
    const size_t at = r.out.find(marker);
    if (at == std::string::npos) return "<no reminder> " + r.out;
    return r.out.substr(at + marker.size(), r.out.find('}', at) - at - marker.size());
  }
};

struct DueCase {
  const char* name;
  std::string lines;  // of the VTODO
  std::string tz;
  std::string due;  // as open shows it
  friend void PrintTo(const DueCase& c, std::ostream* os) { *os << c.name; }
};

class DueDay : public ZoneEndToEnd, public ::testing::WithParamInterface<DueCase> {};

TEST_P(DueDay, IsTheDayOfTheSystemsRules) {
  write("a/l/r.ics", todoFile("SUMMARY:x\n" + GetParam().lines));
  EXPECT_EQ(openDue(GetParam().tz), GetParam().due);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, DueDay,
    ::testing::Values(
        // A zone added to the tz database after ICU's and libical's own copies.
        DueCase{"ZoneNewerThanTheLibraries", "DUE;TZID=America/Ciudad_Juarez:20240310T093000\n",
                "Europe/Berlin", R"("2024-03-10")"},
        // todoman writes 00:30 on 10 March in Berlin this way.
        DueCase{"UtcFormOnTheLocalDay", "DUE:20240309T233000Z\n", "Europe/Berlin",
                R"("2024-03-10")"},
        DueCase{"UtcFormWestOfUtc", "DUE:20240310T033000Z\n", "America/New_York",
                R"("2024-03-09")"},
        DueCase{"UtcFormUnderAPosixRule", "DUE:20240309T233000Z\n", "CET-1CEST,M3.5.0,M10.5.0/3",
                R"("2024-03-10")"},
        DueCase{"UtcFormUnderAZonePath", "DUE:20240309T233000Z\n",
                ":/usr/share/zoneinfo/Europe/Berlin", R"("2024-03-10")"},
        // Floating times and dates keep their day whatever the zone.
        DueCase{"Floating", "DUE:20240309T233000\n", "Asia/Tokyo", R"("2024-03-09")"},
        DueCase{"Date", "DUE;VALUE=DATE:20240309\n", "Pacific/Kiritimati", R"("2024-03-09")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZoneEndToEnd, CompletionsAreReadByTheSystemsRules) {
  // Mexico has kept standard time all year since 2022, Egypt has summer time again since 2023:
  // the libraries' own rules of 2022 have each an hour wrong.
  write("a/l/mexico.ics",
        todoFile("SUMMARY:m\nCOMPLETED;TZID=America/Mexico_City:20240715T120000\n"));
  write("a/l/cairo.ics", todoFile("SUMMARY:c\nCOMPLETED;TZID=Africa/Cairo:20240715T120000\n"));
  expectAnswer(
      run({"completed", "--since", "2024-07-01T00:00:00Z"}, "UTC"),
      R"({"ok":true,"data":[)"
      R"({"id":"a/l/cairo","title":"c","group":"a/l","completedAt":"2024-07-15T09:00:00.000Z"},)"
      R"({"id":"a/l/mexico","title":"m","group":"a/l","completedAt":"2024-07-15T18:00:00.000Z"}]})",
      0);
}

TEST_F(ZoneEndToEnd, AUtcDueMovesInLocalTimeAndStaysInUtcForm) {
  // 00:30 on 10 March in Berlin (CET); on 2 April it is summer time, 22:30 UTC the day before.
  const std::string file = crlf(todoFile(
      "SUMMARY:x\nDTSTART:20240309T220000Z\nDUE:20240309T233000Z\nBEGIN:VALARM\nACTION:DISPLAY\n"
      "TRIGGER;VALUE=DATE-TIME:20240309T231500Z\nEND:VALARM\n"));
  write("a/l/r.ics", file);
  const Instant before = wallNow();
  expectAnswer(run({"forward", "--id", "a/l/r", "--due", "2024-04-02"}, "Europe/Berlin"), kChanged,
               0);
  const Instant after = wallNow();
  std::string expected = replaceFirst(file, "DUE:20240309T233000Z", "DUE:20240401T223000Z");
  expected = replaceFirst(expected, "TRIGGER;VALUE=DATE-TIME:20240309T231500Z",
                          "TRIGGER;VALUE=DATE-TIME:20240401T221500Z");
  expected =
      replaceFirst(expected, "BEGIN:VALARM", "LAST-MODIFIED:NOW\r\nDTSTAMP:NOW\r\nBEGIN:VALARM");
  EXPECT_EQ(withNow(read("a/l/r.ics"), before, after), expected);
  EXPECT_EQ(openDue("Europe/Berlin"), R"("2024-04-02")");

  // A start that moves with it keeps the UTC form too.
  const Instant before2 = wallNow();
  expectAnswer(run({"forward", "--id", "a/l/r", "--due", "2024-03-05"}, "Europe/Berlin"), kChanged,
               0);
  const Instant after2 = wallNow();
  const std::string moved = withNow(read("a/l/r.ics"), before2, after2);
  EXPECT_NE(moved.find("\r\nDUE:20240304T233000Z\r\n"), std::string::npos) << moved;
  EXPECT_NE(moved.find("\r\nDTSTART:20240304T233000Z\r\n"), std::string::npos) << moved;
  EXPECT_EQ(moved.find("VTIMEZONE"), std::string::npos) << moved;
}

struct UtcNameCase {
  const char* name;
  std::string tzid;  // a name of UTC
  std::string tz;
  std::string time;  // of the due, on 10 March 2024; on 11 March after the forward
  friend void PrintTo(const UtcNameCase& c, std::ostream* os) { *os << c.name; }
};

class UtcByName : public ZoneEndToEnd, public ::testing::WithParamInterface<UtcNameCase> {};

// A due in UTC by a TZID keeps it: in UTC form it would be read in the process's zone, on
// another day than the one the host asked for.
TEST_P(UtcByName, ForwardKeepsTheTzidAndTheDay) {
  const UtcNameCase& c = GetParam();
  write("a/l/r.ics", todoFile("SUMMARY:x\nDUE;TZID=" + c.tzid + ":20240310T" + c.time + "\n"));
  expectAnswer(run({"forward", "--id", "a/l/r", "--due", "2024-03-11"}, c.tz), kChanged, 0);
  const std::string moved = read("a/l/r.ics");
  EXPECT_NE(moved.find("\nDUE;TZID=" + c.tzid + ":20240311T" + c.time + "\n"), std::string::npos)
      << moved;
  EXPECT_EQ(openDue(c.tz), R"("2024-03-11")");
}

INSTANTIATE_TEST_SUITE_P(
    Names, UtcByName,
    ::testing::Values(UtcNameCase{"UtcWestOfUtc", "UTC", "America/New_York", "013000"},
                      UtcNameCase{"UtcEastOfUtc", "UTC", "Europe/Berlin", "233000"},
                      UtcNameCase{"EtcUtcWestOfUtc", "Etc/UTC", "America/New_York", "013000"},
                      UtcNameCase{"EtcUtcEastOfUtc", "Etc/UTC", "Europe/Berlin", "233000"},
                      UtcNameCase{"GmtWestOfUtc", "GMT", "America/New_York", "013000"},
                      UtcNameCase{"ZuluEastOfUtc", "Zulu", "Europe/Berlin", "233000"},
                      UtcNameCase{"UtcInUtc", "UTC", "UTC", "013000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZoneEndToEnd, UnderAPosixRuleTheProcesssZoneIsWrittenAsTheInstant) {
  // The start is pulled onto the new due, in the process's zone, which has no name a file could
  // give as TZID: it is written in UTC form like the due.
  write("a/l/r.ics", todoFile("SUMMARY:x\nDTSTART:20240405T100000\nDUE:20240309T233000Z\n"));
  expectAnswer(
      run({"forward", "--id", "a/l/r", "--due", "2024-04-02"}, "CET-1CEST,M3.5.0,M10.5.0/3"),
      kChanged, 0);
  const std::string content = read("a/l/r.ics");
  EXPECT_NE(content.find("\nDUE:20240401T223000Z\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\nDTSTART:20240401T223000Z\n"), std::string::npos) << content;
  EXPECT_EQ(content.find("VTIMEZONE"), std::string::npos) << content;
}

TEST_F(ZoneEndToEnd, ForwardKeepsTheWallTimeOfTheSystemsRules) {
  // 09:15 in Mexico City is 15:15 UTC all year now; ICU's own data would say 14:15 in July.
  const std::string file = todoFile(
      "SUMMARY:x\nDUE;TZID=America/Mexico_City:20240715T093000\nBEGIN:VALARM\nACTION:DISPLAY\n"
      "TRIGGER;VALUE=DATE-TIME:20240715T151500Z\nEND:VALARM\n");
  write("a/l/r.ics", file);
  expectAnswer(run({"forward", "--id", "a/l/r", "--due", "2024-07-17"}, "America/Mexico_City"),
               kChanged, 0);
  const std::string moved = read("a/l/r.ics");
  EXPECT_NE(moved.find("\nTRIGGER;VALUE=DATE-TIME:20240717T151500Z\n"), std::string::npos) << moved;
  EXPECT_NE(moved.find("\nDUE;TZID=America/Mexico_City:20240717T093000\n"), std::string::npos)
      << moved;
}

TEST_F(ZoneEndToEnd, TheZoneASaveAddsHoldsOnlyTheRulesTheFileNeeds) {
  write("a/l/r.ics", todoFile("SUMMARY:x\nDUE;TZID=Europe/Berlin:20240310T093000\n"));
  expectAnswer(run({"forward", "--id", "a/l/r", "--due", "2024-03-12"}, "UTC"), kChanged, 0);
  const std::string content = read("a/l/r.ics");
  const size_t begin = content.find("BEGIN:VTIMEZONE\nTZID:Europe/Berlin\n");
  const size_t end = content.find("END:VTIMEZONE\n");
  ASSERT_NE(begin, std::string::npos) << content;
  ASSERT_NE(end, std::string::npos) << content;
  const std::string zone = content.substr(begin, end + 14 - begin);
  // The observance in force on 1 January 2024 and the yearly rules, no history back to 1893.
  EXPECT_LT(zone.size(), 500u) << zone;
  EXPECT_NE(zone.find("DTSTART:20231029T030000\n"), std::string::npos) << zone;
  EXPECT_NE(zone.find("RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n"), std::string::npos) << zone;
  EXPECT_EQ(zone.find("DTSTART:19"), std::string::npos) << zone;
  EXPECT_EQ(zone.find("X-TZINFO"), std::string::npos) << zone;
  EXPECT_EQ(openDue("UTC"), R"("2024-03-12")");
}

// A file that defines its own zone, +03:00 all year.
std::string ownZoneFile(const std::string& zoneBody, const std::string& todoLines) {
  return "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTIMEZONE\nTZID:My Zone\n" + zoneBody +
         "END:VTIMEZONE\nBEGIN:VTODO\nUID:o\nSUMMARY:Own\n" + todoLines +
         "END:VTODO\nEND:VCALENDAR\n";
}
const std::string kPlusThree =
    "BEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0300\nTZOFFSETTO:+0300\n"
    "END:STANDARD\n";

TEST_F(ZoneEndToEnd, TheStartRuleHoldsInAZoneTheFileDefines) {
  // The new due, 12 March 09:30 at +03:00, is 06:30 UTC: a start at 10:00 UTC is after it.
  write("a/l/r.ics",
        ownZoneFile(kPlusThree, "DTSTART:20240312T100000Z\nDUE;TZID=My Zone:20240310T093000\n"));
  expectAnswer(run({"forward", "--id", "a/l/r", "--due", "2024-03-12"}, "Europe/Berlin"), kChanged,
               0);
  const std::string content = read("a/l/r.ics");
  EXPECT_NE(content.find("\nDTSTART;TZID=My Zone:20240312T093000\n"), std::string::npos) << content;
  EXPECT_NE(content.find("\nDUE;TZID=My Zone:20240312T093000\n"), std::string::npos) << content;
  // A start before the new due stays.
  write("a/l/r.ics",
        ownZoneFile(kPlusThree, "DTSTART:20240312T060000Z\nDUE;TZID=My Zone:20240310T093000\n"));
  expectAnswer(run({"forward", "--id", "a/l/r", "--due", "2024-03-12"}, "Europe/Berlin"), kChanged,
               0);
  EXPECT_NE(read("a/l/r.ics").find("\nDTSTART:20240312T060000Z\n"), std::string::npos);
}

TEST_F(ZoneEndToEnd, AZoneRepeatingEveryMinuteSince1601IsNotExpanded) {
  // Expanded one occurrence at a time, this zone would keep every command busy for hours.
  const std::string minutely =
      "BEGIN:STANDARD\nDTSTART:16010101T000000\nRRULE:FREQ=MINUTELY\nTZOFFSETFROM:+0300\n"
      "TZOFFSETTO:+0300\nEND:STANDARD\n";
  write("a/l/r.ics", ownZoneFile(minutely,
                                 "DUE;TZID=My Zone:20240310T093000\nSTATUS:COMPLETED\n"
                                 "COMPLETED;TZID=My Zone:20240310T101500\n"));
  expectAnswer(run({"completed", "--since", "2024-03-10T07:15:00Z"}, "UTC"),
               R"({"ok":true,"data":[{"id":"a/l/r","title":"Own","group":"a/l",)"
               R"("completedAt":"2024-03-10T07:15:00.000Z"}]})",
               0);
  expectAnswer(run({"reopen", "--id", "a/l/r"}, "UTC"), kChanged, 0);
  EXPECT_EQ(openDue("UTC"), R"("2024-03-10")");
  const ChildResult lists = run({"lists"}, "UTC");
  EXPECT_EQ(lists.exitStatus, 0) << lists.out;
}

// VTIMEZONEs whose observances ICU's reader gives up on without saying so; read by ICU, the
// first offset asked of them ended the helper. Each is read as a zone ICU cannot read: as its one
// offset when all its TZOFFSETTO agree, else as no zone, its dates naming no instant.
struct BrokenZoneCase {
  const char* name;
  std::string zoneBody;
  bool fixedPlusThree;  // read as +03:00; otherwise the reminder is left out
  friend void PrintTo(const BrokenZoneCase& c, std::ostream* os) { *os << c.name; }
};

class BrokenOwnZone : public ZoneEndToEnd, public ::testing::WithParamInterface<BrokenZoneCase> {};

TEST_P(BrokenOwnZone, TakesDownNothingButItsOwnDates) {
  const BrokenZoneCase& c = GetParam();
  write("a/l/r.ics", ownZoneFile(c.zoneBody,
                                 "STATUS:COMPLETED\nCOMPLETED;TZID=My Zone:20240310T101500\n"
                                 "BEGIN:VALARM\nACTION:DISPLAY\n"
                                 "TRIGGER;VALUE=DATE-TIME;TZID=My Zone:20240310T090000\n"
                                 "END:VALARM\n"));
  const std::string open = todoFile("SUMMARY:Open\nDUE;VALUE=DATE:20240311\n");
  write("a/l/s.ics", open);
  const std::string others = R"({"id":"a/l/s","title":"Open","group":"a/l","due":"2024-03-11"})";
  expectAnswer(run({"open"}, "UTC"), R"({"ok":true,"data":[)" + others + "]}", 0);
  expectAnswer(run({"completed", "--since", "2024-03-01T00:00:00Z"}, "UTC"),
               c.fixedPlusThree ? R"({"ok":true,"data":[{"id":"a/l/r","title":"Own","group":"a/l",)"
                                  R"("completedAt":"2024-03-10T07:15:00.000Z"}]})"
                                : R"({"ok":true,"data":[]})",
               0);
  const std::string before = read("a/l/r.ics");
  if (c.fixedPlusThree) {
    expectAnswer(run({"reopen", "--id", "a/l/r"}, "UTC"), kChanged, 0);
  } else {
    expectAnswer(run({"reopen", "--id", "a/l/r"}, "UTC"), kNotFound, 1);
    EXPECT_EQ(read("a/l/r.ics"), before);
  }
  expectAnswer(run({"close", "--id", "a/l/s"}, "UTC"), kChanged, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BrokenOwnZone,
    ::testing::Values(
        BrokenZoneCase{"EmptyObservance", "BEGIN:STANDARD\nEND:STANDARD\n", false},
        BrokenZoneCase{"NoStart",
                       "BEGIN:STANDARD\nTZOFFSETFROM:+0300\nTZOFFSETTO:+0300\nEND:STANDARD\n",
                       true},
        BrokenZoneCase{"ParameterOnTheStart",
                       "BEGIN:STANDARD\nDTSTART;VALUE=DATE-TIME:19700101T000000\n"
                       "TZOFFSETFROM:+0300\nTZOFFSETTO:+0300\nEND:STANDARD\n",
                       true},
        BrokenZoneCase{"ParameterOnTheOffset",
                       "BEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0300\n"
                       "TZOFFSETTO;X-A=1:+0300\nEND:STANDARD\n",
                       true},
        BrokenZoneCase{"NoOffsetFrom",
                       "BEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETTO:+0300\nEND:STANDARD\n",
                       true},
        // ICU compares names in upper case only: it finds no observance at all.
        BrokenZoneCase{"LowerCaseObservance",
                       "begin:standard\nDTSTART:19700101T000000\nTZOFFSETFROM:+0300\n"
                       "TZOFFSETTO:+0300\nend:standard\n",
                       true},
        BrokenZoneCase{"AnotherComponentInside", "BEGIN:X-OTHER\nEND:X-OTHER\n" + kPlusThree, true},
        BrokenZoneCase{"RuleBesideDates",
                       "BEGIN:STANDARD\nDTSTART:19700101T000000\nRDATE:19710101T000000\n"
                       "RRULE:FREQ=YEARLY\nTZOFFSETFROM:+0300\nTZOFFSETTO:+0300\n"
                       "END:STANDARD\n",
                       true},
        // The second observance lacks its offsets, and the two would disagree anyway.
        BrokenZoneCase{"SecondObservanceBroken",
                       kPlusThree + "BEGIN:DAYLIGHT\nDTSTART:19800101T000000\nTZOFFSETTO:+0400\n"
                                    "END:DAYLIGHT\n",
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZoneEndToEnd, ATzidWithAControlCharacterGetsOneVerdict) {
  // Whatever the file defines under that name, such a date is unreadable: the file is left out
  // of every answer and never rewritten.
  const std::string file =
      "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTIMEZONE\nTZID:My\x01Zone\n" + kPlusThree +
      "END:VTIMEZONE\nBEGIN:VTODO\nUID:o\nSUMMARY:Own\nDUE;TZID=My\x01Zone:20240310T093000\n"
      "END:VTODO\nEND:VCALENDAR\n";
  write("a/l/r.ics", file);
  expectAnswer(run({"open"}, "UTC"), R"({"ok":true,"data":[]})", 0);
  expectAnswer(run({"forward", "--id", "a/l/r", "--due", "2024-03-12"}, "UTC"), kNotFound, 1);
  EXPECT_EQ(read("a/l/r.ics"), file);
}

}  // namespace
}  // namespace reminders::vdir::testing
