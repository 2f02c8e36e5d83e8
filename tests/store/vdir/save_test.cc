// Saves of the local store: only the touched lines change, bad files are never rewritten, and
// concurrent or interrupted saves leave a whole file.
#include <libical/ical.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "store/vdir/item_reader.h"
#include "store_fixture.h"
#include "support/berlin_zone.h"
#include "support/with_tz.h"
#include "text/utf.h"

namespace reminders::vdir::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// A file as a task manager and a sync tool leave it: properties libical would drop or rewrite,
// a zone, alarms with properties of their own, an exception and unknown components.
const std::string kRich =
    crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Some Tool//EN\nX-WR-CALNAME:Tasks\n" +
         reminders::testing::berlinVtimezone() +
         "BEGIN:VTODO\nUID:rich-1\nDTSTAMP:20240301T100000Z\nCREATED:20240301T100000Z\n"
         "LAST-MODIFIED:20240301T100000Z\nSUMMARY;LANGUAGE=en;X-FOO=bar:Pay rent\n"
         "DESCRIPTION:Line one\\nline two with a long text that the writing program folded at se\n"
         " venty-five octets\nCATEGORIES:a,b\nPRIORITY:high\nGEO:37.386013;-122.082932\nX-EMPTY:\n"
         "X-APPLE-SORT-ORDER:42\nRRULE:FREQ=WEEKLY\nSTATUS:NEEDS-ACTION\n"
         "DUE;TZID=Europe/Berlin;X-PARAM=\"q;uoted\":20240310T093000\n"
         "DTSTART;TZID=Europe/Berlin:20240309T080000\n"
         "BEGIN:VALARM\nX-WR-ALARMUID:alarm-1\nUID:alarm-1\nACTION:DISPLAY\nDESCRIPTION:Reminder\n"
         "TRIGGER;VALUE=DATE-TIME:20240310T081500Z\nEND:VALARM\n"
         "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER;RELATED=START:-PT15M\n"
         "ATTACH;FMTTYPE=audio/basic:http://example.com/ping.au\nEND:VALARM\n"
         "BEGIN:X-UNKNOWN\nX-INNER:kept\nEND:X-UNKNOWN\nEND:VTODO\n"
         "BEGIN:VTODO\nUID:rich-1\nRECURRENCE-ID;TZID=Europe/Berlin:20240317T093000\n"
         "DTSTAMP:20240301T100000Z\nSTATUS:NEEDS-ACTION\nEND:VTODO\n"
         "BEGIN:X-OTHER-COMPONENT\nFOO:bar\nEND:X-OTHER-COMPONENT\nEND:VCALENDAR\n");

// The same file for a reminder that does not repeat (a close of a repeating one divides its
// series: see recurring_close_test.cc).
const std::string kRichOnce = [] {
  // kRich is defined above in the same file, so it is already built when this runs.
  std::string s = kRich;
  // The 19 bytes are the 17 of "RRULE:FREQ=WEEKLY" plus its CRLF, so no empty line stays behind.
  // Both the text and the count must follow any change of that line in kRich; if the text is not
  // found, erase throws while the constants are being built.
  s.erase(s.find("RRULE:FREQ=WEEKLY\r\n"), 19);
  return s;
}();

// Gives Gregorian components without setting the second. The hour or the minute may be
// kUndefinedComponent, and a nullopt zone makes a floating time.
DateComponents dueAt(int64_t y, int64_t m, int64_t d, int64_t h, int64_t mi,
                     std::optional<std::string> zone) {
  // Whatever is not assigned here keeps the default of DateComponents.
  DateComponents c;
  c.year = y, c.month = m, c.day = d, c.hour = h, c.minute = mi;
  c.timeZone = std::move(zone);
  c.calendar = kGregorianCalendar;
  return c;
}

// What forward does: a new due day, absolute alarms moved by the same number of days.
void forward(Reminder& r, int64_t day, int days) {
  // The reminder must have a due, since value() throws on an empty one. Only the day number is
  // replaced, so the new day has to lie in the same month as the old one, and the caller keeps
  // `day` and `days` in step: from the 10th, day 12 goes with 2 days.
  auto due = r.dueDateComponents().value();
  due.day = day;
  due.second = kUndefinedComponent;
  // No alarms at all is treated like an empty list, so the loop is simply skipped.
  auto alarms = r.alarms().value_or(std::vector<std::shared_ptr<Alarm>>{});
  std::vector<std::shared_ptr<Alarm>> moved;
  for (const auto& a : alarms) {
    // The move is made on a copy, which leaves the alarm objects the reminder handed out as they
    // were. An alarm relative to the start or due has no absolute date and is passed on unchanged,
    // because leaving it out would count as removing an alarm, which the store refuses.
    auto copy = a->copy();
    // The shift is in elapsed time, 24 hours a day: 20240310T081500Z plus 2 days is 48 hours
    // later, 20240312T081500Z.
    if (a->absoluteDate()) copy->setAbsoluteDate(*a->absoluteDate() + hours(24 * days));
    moved.push_back(copy);
  }
  r.setAlarms(moved);
  r.setDueDateComponents(due);
}

// Adds to the store fixture the two ways a save can end, plus a listing of a list's folder that
// shows what a save left there.
class SaveTest : public StoreTest {
 protected:
  // Saves `r` and expects success.
  void saved(Store& s, Reminder& r) {
    // The error's own description becomes the failure message. The check does not stop the test,
    // so what follows still runs after a failed save.
    std::optional<StoreError> error;
    EXPECT_TRUE(s.saveReminder(r, true, error))
        << (error && error->localizedDescription
                ? encodeUtf8(*error->localizedDescription).value_or("")
                : "");
  }
  // Saves `r`, expects a refusal and gives its description.
  std::string refused(Store& s, Reminder& r) {
    // A missing or unencodable description gives a marker text instead of an access to an empty
    // optional, so the caller's comparison with the expected message fails and shows what came.
    std::optional<StoreError> error;
    EXPECT_FALSE(s.saveReminder(r, true, error));
    if (!error || !error->localizedDescription) return "<no description>";
    return encodeUtf8(*error->localizedDescription).value_or("<bad>");
  }
  // Lists every entry, hidden ones too, so a temporary file or marker left by a save makes a
  // comparison fail. A directory iterator has no fixed order, hence the sort.
  std::vector<std::string> entries(const std::string& dir) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path(dir))) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Gives a second opinion on a written file from an independent parser. Parsing alone is not
// enough: the result must also hold a VTODO directly inside its top component.
bool libicalReads(const std::string& file) {
  icalcomponent* c = icalparser_parse_string(file.c_str());
  if (c == nullptr) return false;
  // The answer is taken before the free, because the found VTODO belongs to `c` and goes with it.
  const bool hasTodo = icalcomponent_get_first_component(c, ICAL_VTODO_COMPONENT) != nullptr;
  icalcomponent_free(c);
  return hasTodo;
}

// Builds the expected file from the original text by naming each line a close may touch, then
// compares whole files, so any other changed byte fails. It uses the file without an RRULE because
// a close of a repeating reminder would also write a second file.
TEST_F(SaveTest, CloseChangesOnlyItsLinesAndKeepsEveryOtherByte) {
  write("a/l/rich.ics", kRichOnce);
  auto s = store();
  auto r = reminder(*s, u"a/l/rich");
  ASSERT_NE(r, nullptr);
  r->setCompleted(true);
  // The two clock readings enclose the save. withNow gets both, and the expected text has NOW
  // wherever the save writes the current time.
  const Instant before = wallNow();
  saved(*s, *r);
  const Instant after = wallNow();

  // Only the first match is replaced, and the main VTODO comes before the exception. The
  // exception's own STATUS and DTSTAMP lines are therefore expected to stay as they were.
  std::string expected = replaceFirst(kRichOnce, "STATUS:NEEDS-ACTION\r\n", "STATUS:COMPLETED\r\n");
  expected = replaceFirst(expected, "DTSTAMP:20240301T100000Z", "DTSTAMP:NOW");
  expected = replaceFirst(expected, "LAST-MODIFIED:20240301T100000Z", "LAST-MODIFIED:NOW");
  // The file has neither COMPLETED nor PERCENT-COMPLETE, so both are new lines. They belong after
  // the last property and before the first alarm, since inside the VALARM they would be properties
  // of the alarm.
  expected = replaceFirst(expected, "BEGIN:VALARM\r\n",
                          "COMPLETED:NOW\r\nPERCENT-COMPLETE:100\r\nBEGIN:VALARM\r\n");
  EXPECT_EQ(withNow(read("a/l/rich.ics"), before, after), expected);
  // One entry means that the save cleared its temporary file and marker away and made no second
  // item.
  EXPECT_EQ(entries("a/l"), (std::vector<std::string>{"rich.ics"}));

  // Read back as the store and as libical read it.
  auto again = reminder(*store(), u"a/l/rich");
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isCompleted());
  ASSERT_TRUE(again->completionDate().has_value());
  // An iCalendar time has whole seconds, so the stored value may lie just before the clock
  // reading: a close at 10:00:00.7 reads back as 10:00:00. The second of slack covers that.
  EXPECT_GE(*again->completionDate(), before - std::chrono::seconds(1));
  EXPECT_TRUE(libicalReads(read("a/l/rich.ics")));
}

// The reverse of a close, on a file with bare line feeds. The completion time goes, the percentage
// drops to 0, and the stamps the file lacked are added at the end of the VTODO, all with the
// file's own line ending and with X-KEEP and its parameter untouched.
TEST_F(SaveTest, ReopenOfALineFeedFile) {
  const std::string file = todoFile(
      "SUMMARY:Done\nSTATUS:COMPLETED\nCOMPLETED:20240312T081500Z\nPERCENT-COMPLETE:100\n"
      "X-KEEP;X-A=1:yes\n");
  write("a/l/t.ics", file);
  auto s = store();
  auto r = reminder(*s, u"a/l/t");
  ASSERT_TRUE(r && r->isCompleted());
  r->setCompleted(false);
  const Instant before = wallNow();
  saved(*s, *r);
  const Instant after = wallNow();
  std::string expected = replaceFirst(file, "STATUS:COMPLETED\n", "STATUS:NEEDS-ACTION\n");
  expected = replaceFirst(expected, "COMPLETED:20240312T081500Z\n", "");
  expected = replaceFirst(expected, "PERCENT-COMPLETE:100\n", "PERCENT-COMPLETE:0\n");
  expected = replaceFirst(expected, "END:VTODO\n", "LAST-MODIFIED:NOW\nDTSTAMP:NOW\nEND:VTODO\n");
  EXPECT_EQ(withNow(read("a/l/t.ics"), before, after), expected);
  // Read through a new store, so the answer comes from the file and not from the object that was
  // just saved.
  EXPECT_FALSE(reminder(*store(), u"a/l/t")->isCompleted());
}

// Uses the repeating file: unlike a close, a forward does not divide the series, so the RRULE and
// the exception stay in place. The start stays on the 9th although the due moves to the 12th.
TEST_F(SaveTest, ForwardRewritesTheDueAndTheMovedAlarmOnly) {
  write("a/l/rich.ics", kRich);
  auto s = store();
  auto r = reminder(*s, u"a/l/rich");
  ASSERT_NE(r, nullptr);
  forward(*r, 12, 2);
  const Instant before = wallNow();
  saved(*s, *r);
  const Instant after = wallNow();
  // The DUE line is written anew from the components, so its X-PARAM goes while the zone name
  // stays. In the alarm only the TRIGGER value changes; its X-WR-ALARMUID and the second alarm,
  // which is relative to the start, keep their bytes.
  std::string expected =
      replaceFirst(kRich, "DUE;TZID=Europe/Berlin;X-PARAM=\"q;uoted\":20240310T093000\r\n",
                   "DUE;TZID=Europe/Berlin:20240312T093000\r\n");
  expected = replaceFirst(expected, "TRIGGER;VALUE=DATE-TIME:20240310T081500Z",
                          "TRIGGER;VALUE=DATE-TIME:20240312T081500Z");
  expected = replaceFirst(expected, "DTSTAMP:20240301T100000Z", "DTSTAMP:NOW");
  expected = replaceFirst(expected, "LAST-MODIFIED:20240301T100000Z", "LAST-MODIFIED:NOW");
  EXPECT_EQ(withNow(read("a/l/rich.ics"), before, after), expected);
  auto again = reminder(*store(), u"a/l/rich");
  EXPECT_EQ(again->dueDateComponents()->day, 12);
  EXPECT_EQ(again->startDateComponents()->day, 9);
}

TEST_F(SaveTest, DueFormsAreWrittenAsTheyAreHeld) {
  // Read back in a process in UTC, a UTC due keeps its fields and zone.
  const reminders::testing::WithTz zone{std::string("UTC")};
  // One due as it is set on the reminder and the exact line it must become in the file.
  struct Case {
    const char* name;
    std::optional<DateComponents> due;
    std::string line;  // the DUE line written, or nothing when DUE goes
  };
  // Without an hour the components mean a whole day, which is written as a DATE value. A DATE has
  // no zone, so the same day with a zone must give the same line.
  DateComponents day;
  day.year = 2024, day.month = 3, day.day = 12;
  DateComponents dayWithZone = day;
  dayWithZone.timeZone = "Europe/Berlin";
  const Case cases[] = {
      {"day", day, "DUE;VALUE=DATE:20240312"},
      {"day keeps no zone", dayWithZone, "DUE;VALUE=DATE:20240312"},
      {"utc", dueAt(2024, 3, 12, 9, 30, "UTC"), "DUE:20240312T093000Z"},
      {"floating", dueAt(2024, 3, 12, 9, 30, std::nullopt), "DUE:20240312T093000"},
      {"zoned", dueAt(2024, 3, 12, 9, 30, "Europe/Berlin"),
       "DUE;TZID=Europe/Berlin:20240312T093000"},
      {"hour only", dueAt(2024, 3, 12, 9, kUndefinedComponent, std::nullopt),
       "DUE:20240312T090000"},
      {"removed", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // The old due differs from every case in the table, so each pass really changes the line or
    // takes it away.
    const std::string file = todoFile("DUE:20240101T000000Z\nSUMMARY:x\n");
    write("a/l/t.ics", file);
    auto s = store();
    auto r = reminder(*s, u"a/l/t");
    r->setDueDateComponents(c.due);
    saved(*s, *r);
    const std::string content = read("a/l/t.ics");
    if (c.line.empty()) {
      EXPECT_EQ(content.find("DUE"), std::string::npos) << c.name;
    } else {
      // The line feeds on both sides make this a match of the whole line. Without the last one,
      // the floating "DUE:20240312T093000" would also be found inside the UTC form, which goes on
      // with a Z.
      EXPECT_NE(content.find("\n" + c.line + "\n"), std::string::npos) << c.name << "\n" << content;
    }
    // Every form reads back as it was set (a day drops the zone; undefined minute reads 0).
    auto back = reminder(*store(), u"a/l/t");
    ASSERT_NE(back, nullptr) << c.name;
    if (c.due) {
      EXPECT_EQ(back->dueDateComponents()->day, 12) << c.name;
      EXPECT_EQ(back->dueDateComponents()->timeZone,
                isDefined(c.due->hour) ? c.due->timeZone : std::nullopt)
          << c.name;
    } else {
      EXPECT_FALSE(back->dueDateComponents().has_value()) << c.name;
    }
  }
}

// Covers a duration counted from a start and a file that already holds both properties.
TEST_F(SaveTest, ADueReplacesADuration) {
  // A VTODO may not have both; the duration's line becomes the due.
  const std::string withDuration = "DTSTART:20240310T090000Z\nDURATION:PT1H\nSUMMARY:x\n";
  const std::string both = "DUE:20240310T100000Z\nDURATION:PT1H\nSUMMARY:x\n";
  for (const std::string& lines : {withDuration, both}) {
    write("a/l/t.ics", todoFile(lines));
    auto s = store();
    auto r = reminder(*s, u"a/l/t");
    ASSERT_NE(r, nullptr);
    r->setDueDateComponents(dueAt(2024, 3, 12, 9, 0, "UTC"));
    saved(*s, *r);
    const std::string content = read("a/l/t.ics");
    EXPECT_EQ(content.find("DURATION"), std::string::npos) << content;
    // The new DUE must stand directly before SUMMARY, where the old lines were, and not at the end
    // of the component.
    EXPECT_NE(content.find("\nDUE:20240312T090000Z\nSUMMARY:x\n"), std::string::npos) << content;
  }
}

// Each of these files names its zone in its own way. A forward must write that name back just as
// the file has it, and the result must still be readable by libical and open to a second save.
TEST_F(SaveTest, ForwardKeepsAZoneTheFileDefinesUnderANameOfItsOwn) {
  for (const OwnZoneFile& c : ownZoneFiles()) {
    write("a/l/own.ics", c.file);
    auto s = store();
    const ReminderArray open =
        fetch(*s, ReminderPredicate::incomplete(std::nullopt, std::nullopt, std::nullopt));
    // The reminder has to show up in a query as well as by its identifier, so its zone must not
    // keep it out of the list.
    ASSERT_EQ(open.size(), 1u) << c.name;
    auto r = reminder(*s, u"a/l/own");
    ASSERT_NE(r, nullptr) << c.name;
    forward(*r, 12, 2);
    const Instant before = wallNow();
    saved(*s, *r);
    const Instant after = wallNow();
    // The inner replacement changes the day inside the file's own DUE line and the outer one puts
    // that line back. The zone name and its quoting are thus expected to be exactly the file's.
    std::string expected = replaceFirst(
        c.file, c.dueLine, replaceFirst(c.dueLine, "20240310T093000", "20240312T093000"));
    expected = replaceFirst(expected, "DTSTAMP:20240301T100000Z", "DTSTAMP:NOW");
    expected = replaceFirst(expected, "LAST-MODIFIED:20240301T100000Z", "LAST-MODIFIED:NOW");
    EXPECT_EQ(withNow(read("a/l/own.ics"), before, after), expected) << c.name;
    EXPECT_TRUE(libicalReads(read("a/l/own.ics"))) << c.name;

    auto again = reminder(*store(), u"a/l/own");
    ASSERT_NE(again, nullptr) << c.name;
    again->setCompleted(true);
    // The reminder was read by one store and is saved by another. The temporary store lives until
    // the end of the full expression, long enough for the save.
    saved(*store(), *again);
    EXPECT_TRUE(reminder(*store(), u"a/l/own")->isCompleted()) << c.name;
  }
}

TEST_F(SaveTest, LongLinesAreFoldedBetweenCharacters) {
  // A zone name of the file's own, long and not ASCII: the DUE line written for it is folded.
  // The line starts "DUE;TZID=x" (ten bytes), so a fold after 75 bytes would split a letter.
  std::string zone = "x";
  // Each letter is two bytes, so the name has 1 + 80 = 81. After the ten bytes of "DUE;TZID=x" the
  // letters start on odd positions, the 33rd on byte 75, and the fold has to come after byte 74 at
  // the latest.
  for (int i = 0; i < 40; ++i) zone += "\xC3\xA4";
  const std::string file =
      "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:x\nBEGIN:VTIMEZONE\nTZID:" + zone +
      "\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0100\n"
      "END:STANDARD\nEND:VTIMEZONE\nBEGIN:VTODO\nUID:x\nDUE;TZID=\"" +
      zone + "\":20240310T093000\nEND:VTODO\nEND:VCALENDAR\n";
  write("a/l/t.ics", file);
  auto s = store();
  auto r = reminder(*s, u"a/l/t");
  ASSERT_NE(r, nullptr);
  forward(*r, 12, 2);
  saved(*s, *r);
  const std::string content = read("a/l/t.ics");
  EXPECT_TRUE(libicalReads(content)) << content;
  size_t begin = 0;
  int folds = 0;
  while (begin < content.size()) {
    const size_t end = content.find('\n', begin);
    const std::string line = content.substr(begin, end - begin);
    // The limit of 75 bytes is checked on lines the save writes and on continuations. The file's
    // own TZID line has 5 + 81 = 86 bytes and is rightly left unfolded, because the save does not
    // touch it.
    if (line.starts_with("DUE") || line.starts_with(' ')) {
      EXPECT_LE(line.size(), 75u) << line;
    }
    // Each physical line is decoded alone. A letter cut by a fold would leave half a sequence on
    // either side, and neither half is valid UTF-8.
    EXPECT_TRUE(decodeUtf8(line).has_value()) << "a fold split a character: " << line;
    folds += line.starts_with(' ');
    begin = end + 1;
  }
  // Makes sure that the checks above had a fold to look at: the DUE line needs at least 9 + 81 + 1
  // + 15 = 106 bytes, which cannot fit on one line.
  EXPECT_GE(folds, 1);
  auto again = reminder(*store(), u"a/l/t");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->dueDateComponents()->day, 12);
  // Reading must join the folded pieces into the same name, without the leading space of the
  // continuation.
  EXPECT_EQ(again->dueDateComponents()->timeZone, zone);
}

// The due keeps the file's zone name, while the moved alarm is written in UTC. The VTIMEZONE
// stands after the VTODO here, so the zone has to be found wherever the file defines it.
TEST_F(SaveTest, ForwardMovesAnAlarmSetInAZoneOfTheFilesOwn) {
  const std::string file =
      "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTODO\nUID:t\nDTSTAMP:20240301T100000Z\n"
      "DUE;TZID=My Zone:20240310T093000\nLAST-MODIFIED:20240301T100000Z\nBEGIN:VALARM\n"
      "ACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME;TZID=My Zone:20240310T091500\nEND:VALARM\n"
      "END:VTODO\nBEGIN:VTIMEZONE\nTZID:My Zone\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
      "TZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\nEND:VCALENDAR\n";
  write("a/l/t.ics", file);
  auto s = store();
  auto r = reminder(*s, u"a/l/t");
  ASSERT_NE(r, nullptr);
  forward(*r, 12, 2);
  const Instant before = wallNow();
  saved(*s, *r);
  const Instant after = wallNow();
  // The time in the search text picks the due, as the alarm in the same zone is set for 09:15.
  std::string expected = replaceFirst(file, "Zone:20240310T093000", "Zone:20240312T093000");
  // My Zone is one hour ahead of UTC, so 09:15 on the 10th is 08:15 UTC, and two days later it is
  // 20240312T081500Z. The TZID parameter must go, because a value ending in Z is already in UTC.
  expected = replaceFirst(expected, "TRIGGER;VALUE=DATE-TIME;TZID=My Zone:20240310T091500",
                          "TRIGGER;VALUE=DATE-TIME:20240312T081500Z");
  expected = replaceFirst(expected, "DTSTAMP:20240301T100000Z", "DTSTAMP:NOW");
  expected = replaceFirst(expected, "LAST-MODIFIED:20240301T100000Z", "LAST-MODIFIED:NOW");
  EXPECT_EQ(withNow(read("a/l/t.ics"), before, after), expected);
}

// Reading turns the long TZID into the usual zone name, and writing must turn it back: a DUE
// naming plain Asia/Tokyo would not match the VTIMEZONE in this file.
TEST_F(SaveTest, ForwardNamesAKnownZoneByTheTzidTheFileDefinesForIt) {
  const std::string zone =
      "BEGIN:VTIMEZONE\nTZID:/freeassociation.sourceforge.net/Tzfile/Asia/Tokyo\n"
      "BEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0900\nTZOFFSETTO:+0900\n"
      "END:STANDARD\nEND:VTIMEZONE\n";
  const std::string file = "BEGIN:VCALENDAR\nVERSION:2.0\n" + zone +
                           "BEGIN:VTODO\nUID:t\nDTSTAMP:20240301T100000Z\n"
                           "DUE;TZID=/freeassociation.sourceforge.net/Tzfile/Asia/Tokyo:"
                           "20240310T093000\nLAST-MODIFIED:20240301T100000Z\nEND:VTODO\n"
                           "END:VCALENDAR\n";
  write("a/l/t.ics", file);
  auto s = store();
  auto r = reminder(*s, u"a/l/t");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->dueDateComponents()->timeZone, "Asia/Tokyo");
  forward(*r, 12, 2);
  const Instant before = wallNow();
  saved(*s, *r);
  const Instant after = wallNow();
  std::string expected = replaceFirst(file, "Tokyo:20240310T093000", "Tokyo:20240312T093000");
  expected = replaceFirst(expected, "DTSTAMP:20240301T100000Z", "DTSTAMP:NOW");
  expected = replaceFirst(expected, "LAST-MODIFIED:20240301T100000Z", "LAST-MODIFIED:NOW");
  EXPECT_EQ(withNow(read("a/l/t.ics"), before, after), expected);
}

// The neighbour in the same list has a zone of its own, but the file being saved defines none
// called My Zone. The name is no known zone either, so the store cannot write a definition for it
// and must refuse rather than leave a DUE that names nothing.
TEST_F(SaveTest, AZoneOfItsOwnIsWrittenOnlyWhereTheFileDefinesIt) {
  write("a/l/own.ics", ownZoneFiles()[0].file);
  write("a/l/t.ics", todoFile("DUE:20240310T093000Z\n"));
  auto s = store();
  auto r = reminder(*s, u"a/l/t");
  ASSERT_NE(r, nullptr);
  r->setDueDateComponents(dueAt(2024, 3, 12, 9, 30, "My Zone"));
  EXPECT_EQ(refused(*s, *r), "The new due date cannot be written to an iCalendar file.");
  EXPECT_EQ(read("a/l/t.ics"), todoFile("DUE:20240310T093000Z\n"));
}

// The file uses a known zone without defining it, so the save adds the VTIMEZONE. Both line
// endings are tried because the added block has to follow those of the file.
TEST_F(SaveTest, AZoneTheFileDoesNotDefineGetsItsTimezone) {
  const std::string file = todoFile("DUE;TZID=America/New_York:20240310T093000\nSUMMARY:x\n");
  for (const bool windows : {false, true}) {
    write("a/l/t.ics", windows ? crlf(file) : file);
    auto s = store();
    auto r = reminder(*s, u"a/l/t");
    ASSERT_NE(r, nullptr);
    forward(*r, 12, 2);
    saved(*s, *r);
    const std::string content = read("a/l/t.ics");
    const std::string eol = windows ? "\r\n" : "\n";
    EXPECT_NE(content.find(eol + "BEGIN:VTIMEZONE" + eol + "TZID:America/New_York" + eol),
              std::string::npos)
        << content;
    // The definition goes ahead of the reminder that uses it.
    EXPECT_LT(content.find("BEGIN:VTIMEZONE"), content.find("BEGIN:VTODO"));
    // The block must carry the plain zone name that the DUE line uses, not a TZID with the long
    // prefix, or the two would not match.
    EXPECT_EQ(content.find("freeassociation"), std::string::npos);
    if (!windows) {
      EXPECT_EQ(content.find('\r'), std::string::npos);
    }
    // A second save finds the zone defined and adds no other.
    auto again = reminder(*store(), u"a/l/t");
    forward(*again, 13, 1);
    saved(*store(), *again);
    const std::string twice = read("a/l/t.ics");
    // The first and the last match are at the same place, so there is a single block after two
    // saves.
    EXPECT_EQ(twice.find("BEGIN:VTIMEZONE"), twice.rfind("BEGIN:VTIMEZONE"));

    icalcomponent* c = icalparser_parse_string(twice.c_str());
    ASSERT_NE(c, nullptr);
    icalcomponent* todo = icalcomponent_get_first_component(c, ICAL_VTODO_COMPONENT);
    ASSERT_NE(todo, nullptr);
    // libical attaches the zone it resolves for the TZID, so a missing zone here would mean that
    // the written file does not explain its own due. The zone is only used before the component is
    // freed.
    const icaltimetype due = icalcomponent_get_due(todo);
    ASSERT_NE(due.zone, nullptr);
    EXPECT_STREQ(icaltimezone_get_tzid(const_cast<icaltimezone*>(due.zone)), "America/New_York");
    // 09:30 in New York on 13 March 2024 (daylight saving time) is 13:30 UTC.
    EXPECT_EQ(icaltime_as_timet_with_zone(due, due.zone), 1710336600);
    icalcomponent_free(c);
  }
}

// Looks at what lies next to the changed reminder: the exception in the same file and another file
// of the same list.
TEST_F(SaveTest, ExceptionsAndOtherRemindersAreNotTouched) {
  write("a/l/rich.ics", kRichOnce);
  write("a/l/other.ics", todoFile("SUMMARY:other\n"));
  const std::string other = read("a/l/other.ics");
  auto s = store();
  auto r = reminder(*s, u"a/l/rich");
  r->setCompleted(true);
  saved(*s, *r);
  const std::string content = read("a/l/rich.ics");
  const size_t exception = content.find("RECURRENCE-ID");
  ASSERT_NE(exception, std::string::npos);
  // The exception is looked up in each text separately, because the close adds lines above it and
  // moves it down. From there to the end of the file both must be equal.
  EXPECT_EQ(content.substr(exception), kRichOnce.substr(kRichOnce.find("RECURRENCE-ID")));
  EXPECT_EQ(read("a/l/other.ics"), other);
}

// A save puts a new file in the place of the old one, and a new file would get the mode and owner
// of the running process. The save has to carry both over.
TEST_F(SaveTest, KeepsTheFileModeAndOwner) {
  write("a/l/t.ics", todoFile(""));
  ::chmod(path("a/l/t.ics").c_str(), 0640);
  // Another owner can only be set up (and kept) with the rights to give files away.
  const bool mayChown = ::geteuid() == 0;
  // Without root rights the file keeps the ids of the test's own process, and the checks below
  // then compare against those.
  const uid_t owner = mayChown ? 65534 : ::geteuid();
  const gid_t group = mayChown ? 65534 : ::getegid();
  if (mayChown) {
    ASSERT_EQ(::chown(path("a/l/t.ics").c_str(), owner, group), 0);
  }
  auto s = store();
  auto r = reminder(*s, u"a/l/t");
  r->setCompleted(true);
  saved(*s, *r);
  struct stat st;
  ASSERT_EQ(::stat(path("a/l/t.ics").c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(st.st_gid, group);
}

TEST_F(SaveTest, AFileThatNoLongerParsesIsNeverRewritten) {
  // Four ways to be unreadable as a reminder: no iCalendar at all, a date that does not exist (30
  // February), a file cut off after 60 bytes, and a calendar that holds an event.
  const std::string broken[] = {
      "garbage",
      todoFile("DUE:20240230T000000Z\n"),
      todoFile("SUMMARY:x\n").substr(0, 60),
      eventFile(),
  };
  for (const std::string& bad : broken) {
    // The reminder is first read from a good file and the bad content is put in place afterwards.
    // The refusal must therefore come from the save reading the file again, not from the first
    // read.
    write("a/l/t.ics", todoFile("SUMMARY:x\n"));
    auto s = store();
    auto r = reminder(*s, u"a/l/t");
    ASSERT_NE(r, nullptr);
    write("a/l/t.ics", bad);
    r->setCompleted(true);
    EXPECT_NE(refused(*s, *r).find("cannot read"), std::string::npos);
    // The bad file keeps its exact content, and no temporary file may stay beside it either.
    EXPECT_EQ(read("a/l/t.ics"), bad);
    EXPECT_EQ(entries("a/l"), (std::vector<std::string>{"t.ics"}));
  }
}

// Pairs each reason for a refusal with its exact message and checks that the file on disk is left
// alone.
TEST_F(SaveTest, RefusalsSayWhy) {
  write("a/l/t.ics",
        todoFile("DUE:20240310T093000Z\n"
                 "BEGIN:VALARM\nTRIGGER;VALUE=DATE-TIME:20240310T081500Z\nEND:VALARM\n"));
  const std::string original = read("a/l/t.ics");
  // `change` edits the reminder in memory, then `meanwhile` alters the disk, so the store finds a
  // state other than the one the reminder was read from. Where the edit itself is the reason,
  // `meanwhile` does nothing.
  struct Case {
    const char* name;
    std::function<void(Reminder&)> change;
    std::function<void()> meanwhile;
    const char* message;
  };
  const Case cases[] = {
      {"read-only on disk", [](Reminder& r) { r.setCompleted(true); },
       [&] { ::chmod(path("a/l").c_str(), 0555); }, "The list \"a/l\" is read-only on disk."},
      {"file gone", [](Reminder& r) { r.setCompleted(true); },
       [&] { fs::remove(path("a/l/t.ics")); },
       "The reminder's file is no longer in the local store."},
      {"list gone", [](Reminder& r) { r.setCompleted(true); },
       [&] { fs::rename(path("a/l"), path("a/gone")); },
       "The list \"a/l\" is no longer in the local store."},
      {"unknown zone",
       [](Reminder& r) { r.setDueDateComponents(dueAt(2024, 3, 12, 9, 0, "Mars/Olympus")); }, [] {},
       "The new due date cannot be written to an iCalendar file."},
      {"alarm added",
       [](Reminder& r) {
         // Adding a copy of the only alarm gives two, which no longer pair one to one with the
         // alarm in the file.
         auto alarms = *r.alarms();
         alarms.push_back(alarms[0]->copy());
         r.setAlarms(alarms);
       },
       [] {},
       "The local store can only move the reminder's own alarms, not add, remove or reorder them."},
      {"alarms changed by another program", [](Reminder& r) { forward(r, 12, 2); },
       [&] { write("a/l/t.ics", todoFile("DUE:20240310T093000Z\n")); },
       "The reminder's alarms were changed by another program, so nothing was saved."},
  };
  // The first case takes the write permission from the list, so it is given back before the folder
  // is removed. Each case then starts from a fresh tree.
  for (const Case& c : cases) {
    ::chmod(path("a/l").c_str(), 0755);
    fs::remove_all(path("a"));
    write("a/l/t.ics", original);
    auto s = store();
    auto r = reminder(*s, u"a/l/t");
    ASSERT_NE(r, nullptr) << c.name;
    c.change(*r);
    c.meanwhile();
    // Taken after `meanwhile`, since the file to be preserved is the one the other program left
    // and not the original. In the two cases where the file is gone the text is empty and the
    // comparison is skipped.
    const std::string before = fs::exists(path("a/l/t.ics")) ? read("a/l/t.ics") : "";
    EXPECT_EQ(refused(*s, *r), c.message) << c.name;
    if (!before.empty()) {
      EXPECT_EQ(read("a/l/t.ics"), before) << c.name;
    }
  }
}

// Runs `body` in a forked child that exits with its result.
pid_t child(const std::function<bool()>& body) {
  // _exit ends the child without running destructors or exit handlers, so it does not tear down
  // the fixture or report test results that belong to the parent. Only the exit status comes back:
  // 0 for true, 1 for false.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body() ? 0 : 1);
  return pid;
}

int waitFor(pid_t pid) {
  // Death by a signal is given as 128 plus its number, 137 for SIGKILL for example, so it cannot
  // pass for the 0 of a successful save.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Both processes change the due and the alarm, to the 12th or to the 15th. Whichever save comes
// last, both values must be from that one, never the due of one with the alarm of the other.
TEST_F(SaveTest, TwoConcurrentSavesLeaveOneWholeFileWithAllOfOneChange) {
  const std::string file = todoFile(
      "SUMMARY:race\nDUE:20240310T093000Z\n"
      "BEGIN:VALARM\nTRIGGER;VALUE=DATE-TIME:20240310T081500Z\nACTION:DISPLAY\nEND:VALARM\n");
  for (int round = 0; round < 20; ++round) {
    write("a/l/t.ics", file);
    // Nothing is ever written to this pipe. A read on it returns only at end of file, which needs
    // every copy of the write end closed, in the parent and in both children.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    auto saver = [&](int day, int days, bool close) {
      return child([&, day, days, close] {
        auto s = store();
        auto r = reminder(*s, u"a/l/t");
        if (!r) return false;
        // Both have read the reminder before either saves: each waits for the other's end of
        // the pipe to close, and both start together when it has.
        ::close(go[1]);
        char c;
        (void)::read(go[0], &c, 1);
        if (close) r->setCompleted(true);
        forward(*r, day, days);
        std::optional<StoreError> error;
        return s->saveReminder(*r, true, error);
      });
    };
    // In odd rounds the second child closes the reminder as well as moving it, so both plain and
    // combined changes meet the other save.
    const bool closeToo = round % 2 == 1;
    const pid_t a = saver(12, 2, false);
    const pid_t b = saver(15, 5, closeToo);
    ::close(go[0]);
    ::close(go[1]);
    // Both saves must succeed: the later one works on the file the earlier one left and is not
    // refused for it.
    EXPECT_EQ(waitFor(a), 0);
    EXPECT_EQ(waitFor(b), 0);

    ReminderFields f;
    const std::string content = read("a/l/t.ics");
    ASSERT_EQ(readItem(content, f), ItemKind::kReminder) << content;
    ASSERT_TRUE(f.due && f.alarms.size() == 1u && f.alarms[0]);
    // The due and the alarm come from the same run.
    const Instant alarmAt = *f.alarms[0];
    const int day = f.due->day;
    EXPECT_TRUE(day == 12 || day == 15) << content;
    // The original alarm at 08:15 is 75 minutes before the due at 09:30. The distance only holds
    // if both were moved by the same number of days.
    EXPECT_EQ(alarmAt, *toInstant(*f.due) - std::chrono::minutes(75)) << content;
    // Completion is checked only when the 15th came last. If the 12th did, its save says nothing
    // about completion, and a close made just before it may rightly be kept.
    if (day == 15) {
      EXPECT_EQ(f.completed, closeToo) << content;
    }
    EXPECT_EQ(entries("a/l"), (std::vector<std::string>{"t.ics"}));
    EXPECT_TRUE(libicalReads(content));
  }
}

// One process closes the reminder and the other moves its due. Neither save may put back the old
// value of the field that the other one changed.
TEST_F(SaveTest, ConcurrentChangesOfDifferentFieldsAreBothKept) {
  const std::string file = todoFile("SUMMARY:race\nDUE:20240310T093000Z\n");
  for (int round = 0; round < 20; ++round) {
    write("a/l/t.ics", file);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    auto saver = [&](bool close) {
      // The write end is closed before the reminder is read, so one child may save before the
      // other reads. The result has to be the same as when both read the old file.
      return child([&, close] {
        ::close(go[1]);
        auto s = store();
        auto r = reminder(*s, u"a/l/t");
        if (!r) return false;
        char c;
        (void)::read(go[0], &c, 1);
        if (close) {
          r->setCompleted(true);
        } else {
          forward(*r, 15, 5);
        }
        std::optional<StoreError> error;
        return s->saveReminder(*r, true, error);
      });
    };
    const pid_t a = saver(true);
    const pid_t b = saver(false);
    ::close(go[0]);
    ::close(go[1]);
    EXPECT_EQ(waitFor(a), 0);
    EXPECT_EQ(waitFor(b), 0);
    ReminderFields f;
    ASSERT_EQ(readItem(read("a/l/t.ics"), f), ItemKind::kReminder);
    EXPECT_TRUE(f.completed);
    ASSERT_TRUE(f.due.has_value());
    EXPECT_EQ(f.due->day, 15);
  }
}

// Ends a process in the middle of a save, once at each step. The item must then be readable and be
// either the untouched old file or the closed one, and the next save must work and clean up.
TEST_F(SaveTest, ASaveInterruptedAtAnyStepLeavesTheOldFileOrTheNew) {
  const std::string file = todoFile("SUMMARY:crash\n");
  const SaveStep steps[] = {
      SaveStep::kLocked, SaveStep::kTemporaryCreated, SaveStep::kPartlyWritten,  SaveStep::kWritten,
      SaveStep::kSynced, SaveStep::kRenamed,          SaveStep::kDirectorySynced};
  for (const SaveStep step : steps) {
    fs::remove_all(path("a"));
    write("a/l/t.ics", file);
    const pid_t pid = child([&] {
      VdirOptions options;
      // _exit inside the hook stands in for the crash: no cleanup code runs, so files stay as they
      // are at that step. The body otherwise returns false, which gives status 1, so a 42 proves
      // that the step was reached.
      options.onSaveStep = [step](SaveStep s) {
        if (s == step) ::_exit(42);
      };
      auto s = platform(std::move(options))->makeStore();
      auto r = reminder(*s, u"a/l/t");
      if (!r) return false;
      r->setCompleted(true);
      std::optional<StoreError> error;
      s->saveReminder(*r, true, error);
      return false;
    });
    ASSERT_EQ(waitFor(pid), 42) << static_cast<int>(step);
    const std::string content = read("a/l/t.ics");
    ReminderFields f;
    ASSERT_EQ(readItem(content, f), ItemKind::kReminder) << static_cast<int>(step);
    // This relies on the enumerators being declared in the order of the steps. Up to the rename
    // the item has its old bytes; from the rename on it is the new file.
    if (step < SaveStep::kRenamed) {
      EXPECT_EQ(content, file) << static_cast<int>(step);
    } else {
      EXPECT_TRUE(f.completed) << static_cast<int>(step);
    }
    // Whatever the crash left behind, the list still holds exactly its one item.
    auto s = store();
    const auto open =
        fetch(*s, ReminderPredicate::incomplete(std::nullopt, std::nullopt, std::nullopt));
    const auto done =
        fetch(*s, ReminderPredicate::completed(std::nullopt, std::nullopt, std::nullopt));
    // Whether the item is open or done depends on the step, so both are counted. A leftover
    // temporary file that was taken for an item would make the sum 2.
    EXPECT_EQ(open.size() + done.size(), 1u) << static_cast<int>(step);
    // The next save clears away what the crash left.
    write("a/l/other.txt", "not ours");
    // The text file shows that the cleanup takes only what belongs to saves and leaves other
    // entries of the list.
    auto r = reminder(*s, u"a/l/t");
    ASSERT_NE(r, nullptr);
    // Flipping the state gives this save something to change whether the crash left the old or the
    // new file.
    r->setCompleted(!r->isCompleted());
    saved(*s, *r);
    EXPECT_EQ(entries("a/l"), (std::vector<std::string>{"other.txt", "t.ics"}))
        << static_cast<int>(step);
  }
}

// The save steps in order, and a name for each in messages.
const SaveStep kSteps[] = {
    SaveStep::kLocked, SaveStep::kTemporaryCreated, SaveStep::kPartlyWritten,  SaveStep::kWritten,
    SaveStep::kSynced, SaveStep::kRenamed,          SaveStep::kDirectorySynced};
const char* stepName(SaveStep s) {
  // Indexed by the numeric value of the step, so the names must stay in the order of the
  // enumerators. The function returns a pointer to a string literal, which outlives the local
  // array.
  const char* names[] = {"locked", "temporary created", "partly written",  "written",
                         "synced", "renamed",           "directory synced"};
  return names[static_cast<int>(s)];
}

// The hidden files of a list: what saves leave behind.
std::vector<std::string> hiddenIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename());
  }
  return out;
}

// Lets a test act as another program at a chosen moment of a save. The hook runs inside the save
// itself, in the same process, so the moment is exact and needs no timing.
class PeerDuringSave : public SaveTest {
 protected:
  // As a sync tool or task manager saves: a whole new file renamed over the item.
  void peerWrites(const std::string& relative, const std::string& content) const {
    // The new content is completed under a hidden name in the same folder and then renamed, so the
    // item changes in one step and is never seen half written.
    write("a/l/.peer.tmp", content);
    fs::rename(path("a/l/.peer.tmp"), path(relative));
  }
  // A store whose saves call `atStep` at each step, with the number of times that step came.
  std::unique_ptr<Store> storeCalling(std::function<void(SaveStep, int)> atStep) const {
    VdirOptions options;
    // The counter lives in the hook and so as long as the store: it starts at 1 and goes on over
    // repeated attempts and over later saves by the same store.
    options.onSaveStep = [atStep = std::move(atStep), seen = std::map<SaveStep, int>()](
                             SaveStep s) mutable { atStep(s, ++seen[s]); };
    return platform(std::move(options))->makeStore();
  }
};

// A peer that renames its version over the item at any step of a close: before the close's
// rename, the close is made again on the peer's version; after it, the peer's version is the
// newer one and stays as it wrote it. Either way the peer's change is there.
TEST_F(PeerDuringSave, APeersVersionRenamedOverTheItemAtAnyStepIsKept) {
  const std::string mine = todoFile("SUMMARY:Mine\nDUE:20240310T093000Z\n");
  // The peer's file has CRLF while the reminder was read from one with line feeds. CRLF in the
  // result shows that the close was made on the peer's text and not on the old one.
  const std::string peers = crlf(todoFile("SUMMARY:The peer's\nDUE:20240311T093000Z\nX-PEER:1\n"));
  for (const SaveStep step : kSteps) {
    SCOPED_TRACE(stepName(step));
    write("a/l/t.ics", mine);
    auto s = storeCalling([&](SaveStep at, int time) {
      // Only the first time, because the save goes through its steps again on the peer's version,
      // and a second replacement would start it over once more.
      if (at == step && time == 1) peerWrites("a/l/t.ics", peers);
    });
    auto r = reminder(*s, u"a/l/t");
    ASSERT_NE(r, nullptr);
    r->setCompleted(true);
    const Instant before = wallNow();
    saved(*s, *r);
    const Instant after = wallNow();
    // Until the rename the peer's version is the base of the close. From the rename on the peer
    // overwrites the closed file, and the finished save must not touch it again.
    if (step < SaveStep::kRenamed) {
      std::string closed =
          replaceFirst(peers, "X-PEER:1\r\n",
                       "X-PEER:1\r\nSTATUS:COMPLETED\r\nCOMPLETED:NOW\r\nPERCENT-COMPLETE:100\r\n"
                       "LAST-MODIFIED:NOW\r\nDTSTAMP:NOW\r\n");
      EXPECT_EQ(withNow(read("a/l/t.ics"), before, after), closed);
    } else {
      EXPECT_EQ(read("a/l/t.ics"), peers);
    }
    EXPECT_EQ(entries("a/l"), (std::vector<std::string>{"t.ics"}));
  }
}

// The same beside a close of a repeating reminder, whose steps come twice (the next occurrence,
// then the closed one): a peer's version that arrives before the closed one is renamed takes
// back the next occurrence written from the old version, and both files are made from the
// peer's.
TEST_F(PeerDuringSave, APeersVersionIsKeptBesideTheCloseOfARepeatingReminder) {
  const std::string mine =
      todoFile("SUMMARY:Mine\nDTSTART:20240310T090000Z\nRRULE:FREQ=DAILY;COUNT=5\n");
  const std::string peers =
      todoFile("SUMMARY:The peer's\nDTSTART:20240310T090000Z\nRRULE:FREQ=DAILY;COUNT=5\n");
  for (const SaveStep step : kSteps) {
    for (const int time : {1, 2}) {
      if (step == SaveStep::kLocked && time == 2) continue;  // once per start
      SCOPED_TRACE(std::string(stepName(step)) + ", time " + std::to_string(time));
      fs::remove_all(path("a"));
      write("a/l/t.ics", mine);
      // Also proves that the step really came for the given time. Without the check after the
      // save, a step that never came twice would pass as if the peer had written.
      bool wrote = false;
      auto s = storeCalling([&](SaveStep at, int n) {
        if (at != step || n != time || wrote) return;
        wrote = true;
        peerWrites("a/l/t.ics", peers);
      });
      auto r = reminder(*s, u"a/l/t");
      ASSERT_NE(r, nullptr);
      r->setCompleted(true);
      saved(*s, *r);
      ASSERT_TRUE(wrote);
      const std::vector<std::string> files = entries("a/l");
      // Exactly the closed item and one next occurrence. If the occurrence made from the old
      // version were not taken back, there would be three files.
      ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
      // The name of the new occurrence is not known beforehand, so it is whichever of the two is
      // not t.ics.
      const std::string next = files[0] == "t.ics" ? files[1] : files[0];
      const std::string closed = read("a/l/t.ics");
      // The next occurrence is written first, so time 1 of the rename belongs to it and the closed
      // item is still to come. Only at time 2 has the closed item been renamed.
      const bool closedRenamedFirst =
          (step == SaveStep::kRenamed || step == SaveStep::kDirectorySynced) && time == 2;
      if (closedRenamedFirst) {
        // The peer wrote after the close: its version stands as it wrote it, and the next
        // occurrence came from the version the close read.
        EXPECT_EQ(closed, peers);
        EXPECT_NE(read("a/l/" + next).find("SUMMARY:Mine\n"), std::string::npos);
      } else {
        EXPECT_NE(closed.find("SUMMARY:The peer's\n"), std::string::npos) << closed;
        EXPECT_NE(closed.find("STATUS:COMPLETED\n"), std::string::npos) << closed;
        // The closed occurrence is split off from its series and no longer repeats.
        EXPECT_EQ(closed.find("RRULE"), std::string::npos) << closed;
        EXPECT_NE(read("a/l/" + next).find("SUMMARY:The peer's\n"), std::string::npos);
      }
    }
  }
}

// A peer that replaces the file on every attempt must not keep the save going for ever or lose its
// own version. The store gives up after a limited number of tries.
TEST_F(PeerDuringSave, APeerThatNeverStopsGetsTheSaveRefusedAndKeepsItsFile) {
  const std::string mine = todoFile("SUMMARY:Mine\nDTSTART:20240310T090000Z\nRRULE:FREQ=DAILY\n");
  for (const bool repeating : {false, true}) {
    SCOPED_TRACE(repeating ? "repeating" : "plain");
    fs::remove_all(path("a"));
    const std::string file = repeating ? mine : todoFile("SUMMARY:Mine\n");
    write("a/l/t.ics", file);
    int versions = 0;
    std::string last;
    auto s = storeCalling([&](SaveStep at, int) {
      // There is no check of the count here, unlike in the tests above, so each new attempt meets
      // a new version.
      if (at != SaveStep::kSynced) return;
      last = replaceFirst(file, "SUMMARY:Mine", "SUMMARY:Peer " + std::to_string(++versions));
      peerWrites("a/l/t.ics", last);
    });
    auto r = reminder(*s, u"a/l/t");
    ASSERT_NE(r, nullptr);
    r->setCompleted(true);
    EXPECT_EQ(refused(*s, *r),
              "Another program kept replacing the reminder's file while it was saved, so "
              "nothing was saved.");
    // More than one version means that the save tried again before it refused.
    EXPECT_GT(versions, 1);
    EXPECT_EQ(read("a/l/t.ics"), last);
    // For the repeating reminder this also means that the next occurrence written by a failed
    // attempt was taken back.
    EXPECT_EQ(entries("a/l"), (std::vector<std::string>{"t.ics"}));
  }
}

// What another program with write access to the list does to the temporary file between its
// creation and its rename.
TEST_F(PeerDuringSave, ATemporaryFileReplacedByAnotherProgramIsNeverRenamedOntoTheItem) {
  const std::string file = todoFile("SUMMARY:Keep me\n");
  // The file lies outside the folder that each case clears, so one copy serves them all and any
  // write through a link would show in it.
  write("victim.txt", "not to be written");
  struct Case {
    const char* name;
    SaveStep at;
    // Gets the path of the temporary file and does the other program's work on it.
    std::function<void(const fs::path&)> replace;
  };
  const Case cases[] = {
      {"symbolic link", SaveStep::kSynced,
       [&](const fs::path& t) {
         fs::remove(t);
         fs::create_symlink(path("victim.txt"), t);
       }},
      {"symbolic link before the write", SaveStep::kTemporaryCreated,
       [&](const fs::path& t) {
         // At this step the content is still to be written, so it must go to the file the save
         // created and not through the name, which now leads to victim.txt.
         fs::remove(t);
         fs::create_symlink(path("victim.txt"), t);
       }},
      {"other file renamed over it", SaveStep::kWritten,
       [&](const fs::path& t) {
         write("a/l/.other", todoFile("SUMMARY:Planted\n"));
         fs::rename(path("a/l/.other"), t);
       }},
      {"removed", SaveStep::kSynced, [](const fs::path& t) { fs::remove(t); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("a"));
    write("a/l/t.ics", file);
    bool replaced = false;
    // The temporary name is not known beforehand, so it is looked up among the hidden files. The
    // marker is a symbolic link without the .tmp ending, so it is passed over. `replaced` limits
    // the change to one, and the check after the save proves that it took place.
    auto s = storeCalling([&](SaveStep at, int) {
      if (at != c.at || replaced) return;
      for (const std::string& name : hiddenIn(path("a/l"))) {
        const fs::path p = path("a/l") / name;
        if (!fs::is_symlink(p) && name.ends_with(".tmp")) {
          c.replace(p);
          replaced = true;
        }
      }
    });
    auto r = reminder(*s, u"a/l/t");
    ASSERT_NE(r, nullptr);
    r->setCompleted(true);
    EXPECT_EQ(refused(*s, *r),
              "Could not save the reminder: Another program replaced the temporary file of the "
              "save.");
    EXPECT_TRUE(replaced);
    // A rename by name alone would have put the link or the planted file in the item's place. The
    // item, the link's target and the listing together show that nothing came through and that
    // nothing stayed behind.
    EXPECT_EQ(read("a/l/t.ics"), file);
    EXPECT_EQ(read("victim.txt"), "not to be written");
    EXPECT_EQ(entries("a/l"), (std::vector<std::string>{"t.ics"}));
  }
}

// A temporary name is new for each save, so no other program can plant something under it
// before the save; while the save runs, the marker names it.
TEST_F(PeerDuringSave, EachSaveWritesThroughATemporaryNameOfItsOwn) {
  write("a/l/t.ics", todoFile("SUMMARY:x\n"));
  std::vector<std::string> names;
  auto s = storeCalling([&](SaveStep at, int) {
    if (at != SaveStep::kWritten) return;
    for (const std::string& name : hiddenIn(path("a/l"))) {
      if (name.ends_with(".tmp")) names.push_back(name);
    }
    // The marker is a symbolic link whose target is the bare name of the temporary file. Whoever
    // finds it after a crash learns which file to clear away.
    EXPECT_EQ(fs::read_symlink(path("a/l/.reminders-save.pending")), names.back());
  });
  for (int i = 0; i < 3; ++i) {
    auto r = reminder(*s, u"a/l/t");
    ASSERT_NE(r, nullptr);
    // Done, open, done: the state alternates, so each of the three saves has a change to write.
    r->setCompleted(i % 2 == 0);
    saved(*s, *r);
  }
  ASSERT_EQ(names.size(), 3u);
  const std::regex pattern(R"(\.reminders-save-[0-9a-f]{32}\.tmp)");
  for (const std::string& name : names) EXPECT_TRUE(std::regex_match(name, pattern)) << name;
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  EXPECT_EQ(entries("a/l"), (std::vector<std::string>{"t.ics"}));
}

// The marker only ever leads to a temporary file: one that another program pointed elsewhere
// goes, and what it pointed to stays.
TEST_F(PeerDuringSave, AMarkerPointingElsewhereRemovesNothingButItself) {
  struct Case {
    std::string target;  // what the marker names
    std::string kept;    // a file of the list it must leave
  };
  // None of these targets has the form of a temporary name, 32 lower-case hex digits between
  // ".reminders-save-" and ".tmp": the first has another name, the second goes through a path, the
  // third is too short, and the last differs only in its capital letters.
  const Case cases[] = {
      {"other.ics", "other.ics"},
      {"../l/other.ics", "other.ics"},
      {".reminders-save-0123.tmp", ".reminders-save-0123.tmp"},
      {".reminders-save-0123456789ABCDEF0123456789ABCDEF.tmp",
       ".reminders-save-0123456789ABCDEF0123456789ABCDEF.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    fs::remove_all(path("a"));
    write("a/l/t.ics", todoFile("SUMMARY:x\n"));
    write("a/l/" + c.kept, "kept");
    fs::create_symlink(c.target, path("a/l/.reminders-save.pending"));
    auto s = store();
    auto r = reminder(*s, u"a/l/t");
    ASSERT_NE(r, nullptr);
    r->setCompleted(true);
    saved(*s, *r);
    EXPECT_EQ(read("a/l/" + c.kept), "kept");
    // The marker itself is gone, while the file it named is still listed beside the item. The
    // expected order holds because each kept name sorts before "t.ics".
    EXPECT_EQ(entries("a/l"), (std::vector<std::string>{c.kept, "t.ics"}));
  }
}

// The marker's name held by what no save made: it stays as it is, and saves go on without it.
TEST_F(PeerDuringSave, WhatElseHoldsTheMarkersNameStaysAndSavesGoOn) {
  const fs::path marker = path("a/l/.reminders-save.pending");
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"folder", [&] { write("a/l/.reminders-save.pending/inside", "kept"); }},
      {"empty folder", [&] { fs::create_directories(marker); }},
      {"file", [&] { write("a/l/.reminders-save.pending", "kept"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("a"));
    write("a/l/t.ics", todoFile("SUMMARY:x\n"));
    c.make();
    // Taken without following links, so it tells what the entry itself is. The type is compared
    // again after the saves.
    const fs::file_status before = fs::symlink_status(marker);
    auto s = store();
    // Two saves in a row, there and back, show that the foreign entry does not block the first
    // save and that the first leaves nothing that would block the second.
    for (const bool done : {true, false}) {
      auto r = reminder(*s, u"a/l/t");
      ASSERT_NE(r, nullptr);
      r->setCompleted(done);
      saved(*s, *r);
      EXPECT_EQ(reminder(*s, u"a/l/t")->isCompleted(), done);
    }
    EXPECT_EQ(fs::symlink_status(marker).type(), before.type());
    if (fs::is_regular_file(before)) {
      EXPECT_EQ(read("a/l/.reminders-save.pending"), "kept");
    }
    // Only the first case has this file. For the empty folder and the plain file the path does not
    // exist and the check is skipped.
    if (fs::exists(marker / "inside")) {
      EXPECT_EQ(read("a/l/.reminders-save.pending/inside"), "kept");
    }
    // The foreign entry is the only extra one, so the saves still removed their temporary files
    // although they had no marker to name them.
    EXPECT_EQ(entries("a/l"), (std::vector<std::string>{".reminders-save.pending", "t.ics"}));
  }
}

}  // namespace
}  // namespace reminders::vdir::testing
