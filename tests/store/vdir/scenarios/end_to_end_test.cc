// The built helper run as the host runs it, against a store folder laid out per test: the answer
// line, the exit status, nothing on standard error, and the files after a change.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "../store_fixture.h"
#include "support/berlin_zone.h"
#include "support/child_run.h"
#include "support/expect.h"
#include "time/iso8601.h"

namespace reminders::vdir::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::ChildResult;
using reminders::testing::expectAnswer;
using reminders::testing::kChanged;
using reminders::testing::kNotFound;
using reminders::testing::kReadOnly;
using reminders::testing::runProgram;

// Must stay above kPay: constants in one source file are initialised from top to bottom, and kPay
// copies this text into itself.
const std::string kBerlinZone = reminders::testing::berlinVtimezone();

// Uses bare LF line ends and holds a line for each thing a change may touch. The absolute alarm,
// 08:15 UTC, is 09:15 in Berlin, 15 minutes before the 09:30 due. The start is a day before the
// due, so moving the due to 12 March leaves it alone and moving it to 8 March does not. There is a
// DTSTAMP but no LAST-MODIFIED, so a save rewrites the first and adds the second.
const std::string kPay = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Some Tool//EN\n" + kBerlinZone +
                         "BEGIN:VTODO\nUID:pay\nDTSTAMP:20240301T100000Z\nSUMMARY:Pay rent\n"
                         "X-KEEP;X-P=1:kept\nDTSTART;TZID=Europe/Berlin:20240309T080000\n"
                         "DUE;TZID=Europe/Berlin:20240310T093000\nSTATUS:NEEDS-ACTION\n"
                         "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240310T081500Z\n"
                         "END:VALARM\nBEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT15M\nEND:VALARM\n"
                         "END:VTODO\nEND:VCALENDAR\n";
// The due names a zone that the file does not define, so a change has to supply the definition.
// ForwardAddsTheZoneTheFileLacks depends on that.
const std::string kCall =
    todoFile("SUMMARY:Call New York\nDUE;TZID=America/New_York:20240310T093000\n");
// CRLF line ends, unlike kPay, so the change cases cover both kinds. The completion instant equals
// the --since of CompletedSince, 09:15 at +01:00.
const std::string kDone = crlf(todoFile(
    "SUMMARY:Filed taxes\nSTATUS:COMPLETED\nCOMPLETED:20240312T081500Z\nPERCENT-COMPLETE:100\n"));
const std::string kMilk = crlf(todoFile("SUMMARY:Milk\nDUE;VALUE=DATE:20240311\n"));
// Has COMPLETED but no STATUS, and still counts as completed: it is expected in the completed
// answers and absent from the open ones.
const std::string kOld = todoFile("SUMMARY:Old\nCOMPLETED:20240301T000000Z\n");
const std::string kArchived = todoFile("SUMMARY:Archived\n");
// Ends before END:VTODO and END:VCALENDAR. The helper leaves it out of its answers, refuses to
// close it and must not rewrite it.
const std::string kBroken = "BEGIN:VCALENDAR\nBEGIN:VTODO\nSUMMARY:cut off\n";

class EndToEnd : public StoreTest {
 protected:
  // The sample store: two accounts, a calendar of events, a read-only list, a broken file.
  void layOut() {
    // The account folder work gets a display name and home gets none, so the Lists case sees both
    // the written name "Work" and the fallback to the folder name "home".
    write("work/displayname", "Work\n");
    write("work/inbox/displayname", "Inbox\n");
    write("work/inbox/pay.ics", kPay);
    write("work/inbox/call.ics", kCall);
    write("work/inbox/done.ics", kDone);
    write("work/inbox/broken.ics", kBroken);
    write("home/shopping/milk.ics", kMilk);
    write("home/shopping/old.ics", kOld);
    // A list holding nothing but events is expected to be missing from the lists answer and to
    // give an empty open answer.
    write("home/calendar/meeting.ics", eventFile());
    // Written before the folder loses its write permission in the next step; the other way round,
    // creating the file would fail.
    write("home/archive/x.ics", kArchived);
    ::chmod(path("home/archive").c_str(), 0555);
  }

  // Runs the helper with a clean environment: the store's folder, TZ and a UTF-8 locale.
  ChildResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) const {
    // A caller that passes variables replaces the default data folder instead of adding to it,
    // which lets AccessFollowsTheFolderUnderHome run with HOME alone. The vector is taken by
    // value, so the additions below do not pile up in the caller's copy.
    if (env.empty()) env = {"XDG_DATA_HOME=" + base_.string()};
    env.push_back("TZ=Europe/Berlin");
    env.push_back("LANG=C.UTF-8");
    return runProgram(REMINDERS_HELPER_PATH, args, env);
  }

  // Every file of the sample store but `except` is as it was laid out.
  void expectUntouched(const std::string& except = "") const {
    // Pairs each path with a pointer to the constant layOut() wrote there. A file added to the
    // sample store has to be added here as well to be compared.
    const std::pair<const char*, const std::string*> files[] = {
        {"work/inbox/pay.ics", &kPay},      {"work/inbox/call.ics", &kCall},
        {"work/inbox/done.ics", &kDone},    {"work/inbox/broken.ics", &kBroken},
        {"home/shopping/milk.ics", &kMilk}, {"home/shopping/old.ics", &kOld},
        {"home/archive/x.ics", &kArchived}};
    for (const auto& [file, content] : files) {
      if (file != except) {
        EXPECT_EQ(read(file), *content) << file;
      }
    }
    // The folders are scanned for leftovers too, such as a temporary file from a save: a name that
    // is neither an .ics file nor displayname fails the test. This covers the folder of the
    // excepted file as well.
    for (const char* dir : {"work/inbox", "home/shopping", "home/archive"}) {
      for (const auto& e : fs::directory_iterator(path(dir))) {
        const std::string name = e.path().filename();
        EXPECT_TRUE(name.ends_with(".ics") || name == "displayname") << name;
      }
    }
  }
};

// One command that must leave the store as it was, with the exact answer line and exit status it
// has to give.
struct ReadCase {
  const char* name;
  std::vector<std::string> args;
  std::string line;
  int exitStatus;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in failures
  // instead of the raw bytes of the struct.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ReadCommands : public EndToEnd, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadCommands, AnswerFromTheFiles) {
  layOut();
  const ChildResult r = run(GetParam().args);
  expectAnswer(r, GetParam().line, GetParam().exitStatus);
  // Runs for the refused changes too, and for the two that answer kChanged: closing a completed
  // reminder or reopening an open one reports success without rewriting the file.
  expectUntouched();
}

// Answers are ordered by identifier. The --since bound is inclusive: 2024-03-12T09:15:00+01:00 is
// 08:15:00 UTC, exactly the completion of kDone, which is still listed. In OpenOfSomeLists the
// blank after a comma is tolerated, and a list of events, an unknown list and a path with ".." add
// nothing and raise no error. Identifiers that climb out of the root or start with a slash are
// answered as not found, even where the rest of the path names a real reminder.
INSTANTIATE_TEST_SUITE_P(
    SampleStore, ReadCommands,
    ::testing::Values(
        ReadCase{"Status", {"status"}, R"({"ok":true,"data":{"status":"authorized"}})", 0},
        ReadCase{"Lists",
                 {"lists"},
                 R"({"ok":true,"data":[)"
                 R"({"id":"home/archive","name":"archive","account":"home","readOnly":1},)"
                 R"({"id":"home/shopping","name":"shopping","account":"home","readOnly":0},)"
                 R"({"id":"work/inbox","name":"Inbox","account":"Work","readOnly":0}]})",
                 0},
        ReadCase{
            "Open",
            {"open"},
            R"({"ok":true,"data":[)"
            R"({"id":"home/archive/x","title":"Archived","group":"home/archive","due":null},)"
            R"({"id":"home/shopping/milk","title":"Milk","group":"home/shopping","due":"2024-03-11"},)"
            R"({"id":"work/inbox/call","title":"Call New York","group":"work/inbox","due":"2024-03-10"},)"
            R"({"id":"work/inbox/pay","title":"Pay rent","group":"work/inbox","due":"2024-03-10"}]})",
            0},
        ReadCase{
            "OpenOfSomeLists",
            {"open", "--lists", "home/shopping, home/calendar,nothing/here,../work/inbox"},
            R"({"ok":true,"data":[)"
            R"({"id":"home/shopping/milk","title":"Milk","group":"home/shopping","due":"2024-03-11"}]})",
            0},
        ReadCase{"OpenOfACalendarOfEvents",
                 {"open", "--lists", "home/calendar"},
                 R"({"ok":true,"data":[]})",
                 0},
        ReadCase{
            "Completed",
            {"completed", "--since", "2024-03-01T00:00:00Z"},
            R"({"ok":true,"data":[)"
            R"({"id":"home/shopping/old","title":"Old","group":"home/shopping","completedAt":"2024-03-01T00:00:00.000Z"},)"
            R"({"id":"work/inbox/done","title":"Filed taxes","group":"work/inbox","completedAt":"2024-03-12T08:15:00.000Z"}]})",
            0},
        ReadCase{
            "CompletedSince",
            {"completed", "--since", "2024-03-12T09:15:00+01:00", "--lists", "work/inbox"},
            R"({"ok":true,"data":[)"
            R"({"id":"work/inbox/done","title":"Filed taxes","group":"work/inbox","completedAt":"2024-03-12T08:15:00.000Z"}]})",
            0},
        ReadCase{"CloseOfAReadOnlyList", {"close", "--id", "home/archive/x"}, kReadOnly, 1},
        ReadCase{"CloseOfAnUnusableFile", {"close", "--id", "work/inbox/broken"}, kNotFound, 1},
        ReadCase{"CloseOfAnEvent", {"close", "--id", "home/calendar/meeting"}, kNotFound, 1},
        ReadCase{
            "CloseOutsideTheRoot", {"close", "--id", "../reminders/work/inbox/pay"}, kNotFound, 1},
        ReadCase{"ForwardOfAnAbsolutePath",
                 {"forward", "--id", "/work/inbox/pay", "--due", "2024-03-12"},
                 kNotFound,
                 1},
        ReadCase{"CloseOfACompletedReminder", {"close", "--id", "work/inbox/done"}, kChanged, 0},
        ReadCase{"ReopenOfAnOpenReminder", {"reopen", "--id", "work/inbox/pay"}, kChanged, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// One command that rewrites a single file. The file field is used twice: to compare the result
// with expected(), and to exempt that file from expectUntouched().
struct ChangeCase {
  const char* name;
  std::vector<std::string> args;
  std::string file;
  // The file after the change, with NOW for the save's time.
  std::function<std::string()> expected;
  friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

class ChangeCommands : public EndToEnd, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangeCommands, ChangeOnlyTheirLines) {
  layOut();
  // The two clock readings bracket the run. withNow() gets both, so that stamps the helper wrote
  // can be compared as NOW although their exact second is unknown.
  const Instant before = wallNow();
  const ChildResult r = run(GetParam().args);
  const Instant after = wallNow();
  expectAnswer(r, kChanged, 0);
  // Compares the whole file, so a reordered property, a changed line end or a lost X-KEEP line
  // fails as surely as a wrong value.
  EXPECT_EQ(withNow(read(GetParam().file), before, after), GetParam().expected());
  expectUntouched(GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    SampleStore, ChangeCommands,
    ::testing::Values(
        ChangeCase{"Close",
                   {"close", "--id", "work/inbox/pay"},
                   "work/inbox/pay.ics",
                   [] {
                     // Properties the file already has, STATUS and DTSTAMP, are changed where they
                     // stand. The missing ones go after the to-do's last own property, which here
                     // means before the first alarm, not before END:VTODO.
                     std::string e =
                         replaceFirst(kPay, "STATUS:NEEDS-ACTION\n", "STATUS:COMPLETED\n");
                     e = replaceFirst(e, "DTSTAMP:20240301T100000Z", "DTSTAMP:NOW");
                     return replaceFirst(
                         e, "BEGIN:VALARM",
                         "COMPLETED:NOW\nPERCENT-COMPLETE:100\nLAST-MODIFIED:NOW\nBEGIN:VALARM");
                   }},
        ChangeCase{"Reopen",
                   {"reopen", "--id", "work/inbox/done"},
                   "work/inbox/done.ics",
                   [] {
                     std::string e =
                         replaceFirst(kDone, "STATUS:COMPLETED\r\n", "STATUS:NEEDS-ACTION\r\n");
                     // Reopening removes the completion date altogether but keeps the percentage
                     // line, set to 0.
                     e = replaceFirst(e, "COMPLETED:20240312T081500Z\r\n", "");
                     e = replaceFirst(e, "PERCENT-COMPLETE:100\r\n", "PERCENT-COMPLETE:0\r\n");
                     // With no alarm in the to-do, the added lines come right before END:VTODO.
                     // They take the file's CRLF line ends.
                     return replaceFirst(e, "END:VTODO\r\n",
                                         "LAST-MODIFIED:NOW\r\nDTSTAMP:NOW\r\nEND:VTODO\r\n");
                   }},
        ChangeCase{"ForwardKeepsTimeAndZoneAndMovesTheAbsoluteAlarm",
                   {"forward", "--id", "work/inbox/pay", "--due", "2024-03-12"},
                   "work/inbox/pay.ics",
                   [] {
                     // Only the date part of the due moves, from 10 to 12 March; 09:30 and the
                     // Berlin zone stay.
                     std::string e = replaceFirst(kPay, "DUE;TZID=Europe/Berlin:20240310T093000",
                                                  "DUE;TZID=Europe/Berlin:20240312T093000");
                     // The absolute alarm shifts by the same two days as the due. The -PT15M alarm
                     // is relative and follows by itself, so its line must stay as it was.
                     e = replaceFirst(e, "DATE-TIME:20240310T081500Z",
                                      "DATE-TIME:20240312T081500Z");
                     e = replaceFirst(e, "DTSTAMP:20240301T100000Z", "DTSTAMP:NOW");
                     return replaceFirst(e, "BEGIN:VALARM", "LAST-MODIFIED:NOW\nBEGIN:VALARM");
                   }},
        ChangeCase{"ForwardBackPullsTheStartOntoTheDue",
                   {"forward", "--id", "work/inbox/pay", "--due", "2024-03-08"},
                   "work/inbox/pay.ics",
                   [] {
                     std::string e = replaceFirst(kPay, "DUE;TZID=Europe/Berlin:20240310T093000",
                                                  "DUE;TZID=Europe/Berlin:20240308T093000");
                     // The start, 9 March 08:00, would fall after the new due of 8 March 09:30, so
                     // it is set to the due itself, time included. In the case above it still
                     // comes before the due and is left alone.
                     e = replaceFirst(e, "DTSTART;TZID=Europe/Berlin:20240309T080000",
                                      "DTSTART;TZID=Europe/Berlin:20240308T093000");
                     e = replaceFirst(e, "DATE-TIME:20240310T081500Z",
                                      "DATE-TIME:20240308T081500Z");
                     e = replaceFirst(e, "DTSTAMP:20240301T100000Z", "DTSTAMP:NOW");
                     return replaceFirst(e, "BEGIN:VALARM", "LAST-MODIFIED:NOW\nBEGIN:VALARM");
                   }},
        ChangeCase{"ForwardOfADayOnlyDue",
                   {"forward", "--id", "home/shopping/milk", "--due", "2024-04-01"},
                   "home/shopping/milk.ics",
                   [] {
                     // A due without a time stays a VALUE=DATE value; the change must not give it
                     // a time or a zone.
                     std::string e =
                         replaceFirst(kMilk, "DUE;VALUE=DATE:20240311", "DUE;VALUE=DATE:20240401");
                     return replaceFirst(e, "END:VTODO\r\n",
                                         "LAST-MODIFIED:NOW\r\nDTSTAMP:NOW\r\nEND:VTODO\r\n");
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, ForwardAddsTheZoneTheFileLacks) {
  layOut();
  const Instant before = wallNow();
  expectAnswer(run({"forward", "--id", "work/inbox/call", "--due", "2024-03-12"}), kChanged, 0);
  const Instant after = wallNow();
  const std::string content = withNow(read("work/inbox/call.ics"), before, after);
  // The search text ends its lines with a bare LF, so it also checks that the added zone follows
  // the line ends of the file.
  const size_t zone = content.find("BEGIN:VTIMEZONE\nTZID:America/New_York\n");
  const size_t zoneEnd = content.find("END:VTIMEZONE\n");
  ASSERT_NE(zone, std::string::npos) << content;
  ASSERT_NE(zoneEnd, std::string::npos);
  std::string withoutZone = content;
  // 14 is the length of "END:VTIMEZONE\n", so the cut takes the whole block with its last line
  // end. What is left must be the old file with the new due and the two stamps.
  withoutZone.erase(zone, zoneEnd + 14 - zone);
  std::string expected = replaceFirst(kCall, "20240310T093000", "20240312T093000");
  expected = replaceFirst(expected, "END:VTODO", "LAST-MODIFIED:NOW\nDTSTAMP:NOW\nEND:VTODO");
  EXPECT_EQ(withoutZone, expected);
  // The zone has to go in under the very name the due refers to, and this word must not appear
  // anywhere in the file.
  EXPECT_EQ(content.find("freeassociation"), std::string::npos);
  expectUntouched("work/inbox/call.ics");
  // The helper reads back what it wrote.
  const ChildResult r = run({"open", "--lists", "work/inbox"});
  // Searches for one entry instead of comparing the line, because the inbox holds another open
  // reminder, pay.
  EXPECT_NE(
      r.out.find(
          R"({"id":"work/inbox/call","title":"Call New York","group":"work/inbox","due":"2024-03-12"})"),
      std::string::npos)
      << r.out;
}

TEST_F(EndToEnd, AZoneTheFileDefinesUnderANameOfItsOwnKeepsTheReminderUsable) {
  for (const OwnZoneFile& c : ownZoneFiles()) {
    SCOPED_TRACE(c.name);
    // Clears the file of the previous round, which has been moved, closed and reopened by then.
    fs::remove_all(path("zones"));
    write("zones/own/r.ics", c.file);
    // The start of the open answer, cut off before the due, so that each check below can append
    // the day it expects.
    const std::string open =
        R"({"ok":true,"data":[{"id":"zones/own/r","title":"Own zone","group":"zones/own",)";
    expectAnswer(run({"open"}), open + R"("due":"2024-03-10"}]})", 0);

    Instant before = wallNow();
    expectAnswer(run({"forward", "--id", "zones/own/r", "--due", "2024-03-12"}), kChanged, 0);
    Instant after = wallNow();
    // The date is replaced inside the due line first, and that line is then replaced in the file.
    // Replacing the bare date-time in the file could hit another property with the same value.
    std::string expected = replaceFirst(
        c.file, c.dueLine, replaceFirst(c.dueLine, "20240310T093000", "20240312T093000"));
    // These files already carry both stamps, so the save must rewrite them in place and add no
    // second line.
    expected = replaceFirst(expected, "DTSTAMP:20240301T100000Z", "DTSTAMP:NOW");
    expected = replaceFirst(expected, "LAST-MODIFIED:20240301T100000Z", "LAST-MODIFIED:NOW");
    EXPECT_EQ(withNow(read("zones/own/r.ics"), before, after), expected);
    expectAnswer(run({"open"}), open + R"("due":"2024-03-12"}]})", 0);

    before = wallNow();
    expectAnswer(run({"close", "--id", "zones/own/r"}), kChanged, 0);
    after = wallNow();
    // Taken from the file under test, since the searches below include the line end and would miss
    // a line ending the other way.
    const std::string eol = c.file.find('\r') == std::string::npos ? "\n" : "\r\n";
    const std::string closed = withNow(read("zones/own/r.ics"), before, after);
    EXPECT_NE(closed.find("STATUS:COMPLETED" + eol), std::string::npos) << closed;
    // The last 15 characters of the due line are its local date-time, as in 20240310T093000.
    // Cutting them off keeps the property name and its parameters, so this checks that closing
    // left the zone reference and the moved due alone.
    EXPECT_NE(closed.find(c.dueLine.substr(0, c.dueLine.size() - 15) + "20240312T093000" + eol),
              std::string::npos)
        << closed;
    expectAnswer(run({"open"}), R"({"ok":true,"data":[]})", 0);
    expectAnswer(run({"reopen", "--id", "zones/own/r"}), kChanged, 0);
    // The round trip must bring the reminder back with the forwarded day, 12 March, and not the
    // one it was laid out with.
    expectAnswer(run({"open"}), open + R"("due":"2024-03-12"}]})", 0);
  }
}

TEST_F(EndToEnd, ACompletionInAZoneOfTheFilesOwnIsReadByItsRules) {
  // The zone is one hour ahead of UTC all year, so 09:15 on 12 July is 08:15 UTC. Reading it by
  // the process's own TZ, Europe/Berlin, which is on summer time then, would give 07:15 UTC
  // instead.
  write("zones/own/done.ics",
        "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTIMEZONE\nTZID:My Zone\nBEGIN:STANDARD\n"
        "DTSTART:19700101T000000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\n"
        "END:VTIMEZONE\nBEGIN:VTODO\nUID:d\nSUMMARY:Done\n"
        "COMPLETED;TZID=My Zone:20240712T091500\nEND:VTODO\nEND:VCALENDAR\n");
  expectAnswer(run({"completed", "--since", "2024-07-12T08:15:00Z"}),
               R"({"ok":true,"data":[{"id":"zones/own/done","title":"Done","group":"zones/own",)"
               R"("completedAt":"2024-07-12T08:15:00.000Z"}]})",
               0);
  // One second past the completion leaves it out, which together with the check above pins the
  // instant exactly.
  expectAnswer(run({"completed", "--since", "2024-07-12T08:15:01Z"}), R"({"ok":true,"data":[]})",
               0);
}

// A cancelled to-do is neither open nor completed, though a client gave it a completion date;
// closing it completes it.
TEST_F(EndToEnd, ACancelledReminderWithACompletionDateIsNeitherOpenNorCompleted) {
  write("a/l/gym.ics", todoFile("SUMMARY:Gym\nSTATUS:CANCELLED\nCOMPLETED:20240306T100000Z\n"));
  expectAnswer(run({"open"}), R"({"ok":true,"data":[]})", 0);
  expectAnswer(run({"completed", "--since", "2024-03-01T00:00:00Z"}), R"({"ok":true,"data":[]})",
               0);
  expectAnswer(run({"close", "--id", "a/l/gym"}), kChanged, 0);
  EXPECT_NE(read("a/l/gym.ics").find("STATUS:COMPLETED"), std::string::npos);
  // The old status must be replaced, not joined by a second STATUS line.
  EXPECT_EQ(read("a/l/gym.ics").find("STATUS:CANCELLED"), std::string::npos);
}

// A host notes its clock to the millisecond, closes a reminder and asks for what was completed
// since then: its own close is there, though COMPLETED holds whole seconds.
TEST_F(EndToEnd, AHostsOwnCloseIsListedSinceTheInstantItNoted) {
  for (int i = 0; i < 3; ++i) {
    const std::string name = "r" + std::to_string(i);
    write("a/l/" + name + ".ics", todoFile("SUMMARY:" + name + "\n"));
    // Keeps the fraction of the second. If the host notes 12:00:00.700 and the close is stored as
    // 12:00:00, a plain comparison would put the close before the noted instant and drop it.
    const Instant noted =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    expectAnswer(run({"close", "--id", "a/l/" + name}), kChanged, 0);
    const ChildResult done = run({"completed", "--since", formatInternetDateTimeUtc(noted)});
    EXPECT_EQ(done.exitStatus, 0);
    // Looks for the identifier alone: the completion time varies, and reminders closed in earlier
    // rounds may be listed as well when they fall in the same second.
    EXPECT_NE(done.out.find(R"("id":"a/l/)" + name + "\""), std::string::npos)
        << formatInternetDateTimeUtc(noted) << " " << done.out;
  }
}

TEST_F(EndToEnd, AccessFollowsTheFolderUnderHome) {
  const std::string home = "HOME=" + base_.string();
  const std::vector<std::string> env = {home};
  const std::string root = (base_ / ".local" / "share" / "reminders").string();
  // The folder does not exist yet. Status reports that without failing, open refuses, and request
  // creates the folder; the checks below build on one another in this order.
  expectAnswer(run({"status"}, env), R"({"ok":true,"data":{"status":"not-determined"}})", 0);
  expectAnswer(run({"open"}, env), reminders::testing::kNotDetermined, 1);
  expectAnswer(run({"request"}, env),
               R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
  struct stat st;
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  // The mask takes in the set-id and sticky bits too, so the mode must be exactly 0700: the store
  // is open to its owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  expectAnswer(run({"status"}, env), R"({"ok":true,"data":{"status":"authorized"}})", 0);
  expectAnswer(run({"lists"}, env), R"({"ok":true,"data":[]})", 0);
  ::chmod(root.c_str(), 0);
  // The folder exists but now has no permissions, which must read as denied and not as
  // not-determined.
  expectAnswer(run({"status"}, env), R"({"ok":true,"data":{"status":"denied"}})", 0);
  expectAnswer(run({"open"}, env), reminders::testing::kDenied, 1);
  // XDG_DATA_HOME, when absolute, wins over HOME.
  expectAnswer(run({"status"}, {home, "XDG_DATA_HOME=" + (base_ / "none").string()}),
               R"({"ok":true,"data":{"status":"not-determined"}})", 0);
  // A relative XDG_DATA_HOME is ignored and HOME is used again. The answer shows it: denied comes
  // from the locked folder under HOME.
  expectAnswer(run({"status"}, {home, "XDG_DATA_HOME=relative"}),
               R"({"ok":true,"data":{"status":"denied"}})", 0);
}

// A list of more items than one read of its folder returns, read by one thread and by several:
// every reminder once, in identifier order; and the one reminder of a list of many events is
// found wherever the folder lists it, so the list shows.
TEST_F(EndToEnd, ListsLongerThanOneReadOfTheirFolderAreReadWhole) {
  std::vector<std::string> open;
  for (int i = 0; i < 1500; ++i) {
    char name[64];
    // 7919 shares no factor with 10000, so the 1500 prefixes all differ, yet they come in
    // scattered order: 0000, 7919, 5838 and so on. Creation order therefore differs from
    // identifier order.
    std::snprintf(name, sizeof name, "%04d-0f8fad5b-d9cb-469f-a165-70867728950e", i * 7919 % 10000);
    // Every third reminder is completed and must be missing from the open answer, which leaves
    // 1000 entries.
    write("big/many/" + std::string(name) + ".ics",
          todoFile(i % 3 == 0 ? "STATUS:COMPLETED\n" : "SUMMARY:n" + std::to_string(i) + "\n"));
    if (i % 3 != 0) {
      open.push_back(R"({"id":"big/many/)" + std::string(name) + R"(","title":"n)" +
                     std::to_string(i) + R"(","group":"big/many","due":null})");
    }
  }
  // The entries share their beginning and the names have equal length, so sorting the JSON text
  // sorts by identifier.
  std::sort(open.begin(), open.end());
  std::string answer = R"({"ok":true,"data":[)";
  for (size_t i = 0; i < open.size(); ++i) answer += (i ? "," : "") + open[i];
  answer += "]}";
  for (int i = 0; i < 400; ++i) {
    write("big/events/" + std::to_string(i) + "-7c9e6679-7425-40de-944b-e07fc1f90ae7.ics",
          eventFile());
  }
  // The one to-do among 400 events. It is completed, so it makes the list show in the lists answer
  // without adding an entry to the open answer.
  write("big/events/one-7c9e6679-7425-40de-944b-e07fc1f90ae7.ics", todoFile("STATUS:COMPLETED\n"));
  const std::string lists =
      R"({"ok":true,"data":[{"id":"big/events","name":"events","account":"big","readOnly":0},)"
      R"({"id":"big/many","name":"many","account":"big","readOnly":0}]})";

  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Picks the first core this thread may use. A fixed number such as 0 might lie outside the
  // allowed set, and setting the affinity would then fail.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // The full set comes last, so the thread ends the test with the cores it started with; the other
  // order would leave later tests on one core.
  for (const cpu_set_t* cores : {&one, &all}) {
    SCOPED_TRACE(CPU_COUNT(cores) == 1 ? "one core" : "every core");
    // The helper inherits the cores of this thread.
    ASSERT_EQ(::sched_setaffinity(0, sizeof *cores, cores), 0);
    expectAnswer(run({"open"}), answer, 0);
    expectAnswer(run({"lists"}), lists, 0);
  }
}

// A locale name ICU cannot take (twelve letters and more) leaves its default locale bogus: the
// lists are in the root order, which ignores letter case.
TEST_F(EndToEnd, ALocaleNameICUCannotTakeSortsByTheRootOrder) {
  // Mixed case tells the orders apart: the root order gives a, b, C, while a comparison of bytes
  // would put C first.
  for (const char* list : {"b", "C", "a"}) write("home/" + std::string(list) + "/t.ics", kMilk);
  const std::string lists =
      R"({"ok":true,"data":[{"id":"home/a","name":"a","account":"home","readOnly":0},)"
      R"({"id":"home/b","name":"b","account":"home","readOnly":0},)"
      R"({"id":"home/C","name":"C","account":"home","readOnly":0}]})";
  // The unusable name arrives through LANG, LC_ALL and LC_MESSAGES in turn, the latter two
  // overriding a good LANG, and finally with an encoding and a modifier attached.
  for (const std::vector<std::string>& locale : {std::vector<std::string>{"LANG=aaaaaaaaaaaa"},
                                                 {"LANG=C.UTF-8", "LC_ALL=aaaaaaaaaaaa"},
                                                 {"LANG=C.UTF-8", "LC_MESSAGES=aaaaaaaaaaaa"},
                                                 {"LANG=aaaaaaaaaaaaaaaaaaaa.UTF-8@euro"}}) {
    SCOPED_TRACE(locale.back());
    // Built by hand because run() would append LANG=C.UTF-8 and get in the way of the locale under
    // test.
    std::vector<std::string> env = {"XDG_DATA_HOME=" + base_.string(), "TZ=Europe/Berlin"};
    env.insert(env.end(), locale.begin(), locale.end());
    expectAnswer(runProgram(REMINDERS_HELPER_PATH, {"lists"}, env), lists, 0);
  }
}

// One NAS vendor's task server writes property names with '_': such a line is an unknown
// property, kept as it is, and the task is usable.
TEST_F(EndToEnd, APropertyNameWithAnUnderscoreIsKeptAsItIs) {
  const std::string file =
      crlf(todoFile("SUMMARY:From the NAS\nPERCENT_COMPLETE:50\nX_TOOL;X-P=1:kept\n"));
  write("nas/tasks/t.ics", file);
  expectAnswer(run({"open"}),
               R"({"ok":true,"data":[{"id":"nas/tasks/t","title":"From the NAS",)"
               R"("group":"nas/tasks","due":null}]})",
               0);
  const Instant before = wallNow();
  expectAnswer(run({"close", "--id", "nas/tasks/t"}), kChanged, 0);
  const Instant after = wallNow();
  // PERCENT_COMPLETE:50 is not taken for PERCENT-COMPLETE: it keeps its place and value, and a
  // proper PERCENT-COMPLETE:100 is added with the other new lines.
  EXPECT_EQ(withNow(read("nas/tasks/t.ics"), before, after),
            replaceFirst(file, "END:VTODO\r\n",
                         "STATUS:COMPLETED\r\nCOMPLETED:NOW\r\nPERCENT-COMPLETE:100\r\n"
                         "LAST-MODIFIED:NOW\r\nDTSTAMP:NOW\r\nEND:VTODO\r\n"));
}

}  // namespace
}  // namespace reminders::vdir::testing
