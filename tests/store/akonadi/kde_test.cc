// KDE's helper as its host runs it, against Akonadi's own server on a private, headless session:
// the real executable, its answer line, its exit status, nothing on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "ical/occurrence.h"
#include "store/akonadi/akonadi_session.h"
#include "support/child_run.h"
#include "support/expect.h"
#include "support/text_files.h"
#include "support/todo_lines.h"
#include "text/utf.h"
#include "time/iso8601.h"

namespace reminders::akonadi::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::ChildResult;
using reminders::testing::expectAnswer;
using reminders::testing::forEachTodo;
using reminders::testing::hasLine;
using reminders::testing::readFile;
using reminders::testing::runProgram;

using reminders::testing::kChanged;
using reminders::testing::kNotFound;
using reminders::testing::kReadOnly;
using reminders::testing::kStatusDeniedAnswer;
using reminders::testing::kTimeout;
const std::string kAuthorized = R"({"ok":true,"data":{"status":"authorized"}})";

std::string calendar(const std::string& todos) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//reminders-helper tests//EN\r\n" +
         std::regex_replace(todos, std::regex("\n"), "\r\n") + "END:VCALENDAR\r\n";
}

// The item id of the task with that summary in the answer of `open` or `completed`, found by
// its title (Akonadi gives the ids).
std::string idOf(const ChildResult& r, const std::string& title) {
  const nlohmann::json answer = r.answer();
  if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_array()) {
    ADD_FAILURE() << "no list of reminders: " << r.out;
    return "";
  }
  for (const auto& record : answer["data"]) {
    if (record.value("title", "") == title) return record.value("id", "");
  }
  return "";
}

class KdeStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(s_.start(why)) << why;
  }
  ChildResult run(const std::vector<std::string>& args, const std::string& tz = "UTC") {
    return runProgram(REMINDERS_KDE_HELPER_PATH, args, s_.environment(tz));
  }
  AkonadiSession::List add(const std::string& name, const std::string& todos,
                           bool readOnly = false) {
    AkonadiSession::List list;
    std::string why;
    EXPECT_TRUE(s_.addList(name, calendar(todos), readOnly, list, why)) << why;
    return list;
  }
  AkonadiSession s_;
};

const char* const kChores =
    "BEGIN:VTODO\nUID:rent\nDTSTAMP:20240101T000000Z\nSUMMARY:Pay rent\n"
    "DUE;VALUE=DATE:20240310\nEND:VTODO\n"
    "BEGIN:VTODO\nUID:call\nDTSTAMP:20240101T000000Z\nSUMMARY:Call mum\n"
    "DUE;TZID=Europe/Berlin:20240311T090000\nEND:VTODO\n"
    "BEGIN:VTODO\nUID:filed\nDTSTAMP:20240101T000000Z\nSUMMARY:File taxes\nSTATUS:COMPLETED\n"
    "COMPLETED:20240301T100000Z\nEND:VTODO\n"
    "BEGIN:VTODO\nUID:old\nDTSTAMP:20240101T000000Z\nSUMMARY:Old one\n"
    "COMPLETED:20230101T100000Z\nEND:VTODO\n"
    // (With a COMPLETED date as well, KCalendarCore would read it as completed, and the
    // resource write it back so.)
    "BEGIN:VTODO\nUID:dropped\nDTSTAMP:20240101T000000Z\nSUMMARY:Dropped\nSTATUS:CANCELLED\n"
    "END:VTODO\n";

// Every read command on lists set up as KOrganizer sets them up: a writable one, a read-only
// one and a disabled one (whose tasks name nothing).
TEST_F(KdeStore, ReadCommandsAnswerFromTheServer) {
  const auto chores = add("Chores", kChores);
  const auto shared = add("Shared",
                          "BEGIN:VTODO\nUID:plan\nDTSTAMP:20240101T000000Z\nSUMMARY:Plan trip\n"
                          "END:VTODO\n",
                          true);
  const auto hidden = add("Hidden",
                          "BEGIN:VTODO\nUID:secret\nDTSTAMP:20240101T000000Z\nSUMMARY:Secret\n"
                          "END:VTODO\n");
  std::string why;
  ASSERT_TRUE(s_.disable(hidden.collection, why)) << why;
  const std::string& c = chores.collection;
  const std::string& r = shared.collection;

  expectAnswer(run({"status"}), kAuthorized, 0);
  expectAnswer(run({"request"}), R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
  // Ordered by the server: the lists as the command sorts them.
  const ChildResult lists = run({"lists"});
  EXPECT_EQ(lists.err, "");
  EXPECT_EQ(lists.exitStatus, 0);
  EXPECT_EQ(lists.answer()["data"],
            nlohmann::json::parse(R"([{"id":")" + c +
                                  R"(","name":"Chores","account":"Chores","readOnly":0},{"id":")" +
                                  r + R"(","name":"Shared","account":"Shared","readOnly":1}])"));

  const ChildResult open = run({"open"});
  const std::string rent = idOf(open, "Pay rent"), call = idOf(open, "Call mum"),
                    plan = idOf(open, "Plan trip");
  ASSERT_FALSE(rent.empty() || call.empty() || plan.empty()) << open.out << open.err;
  EXPECT_EQ(rent.substr(0, c.size() + 1), c + "/");
  EXPECT_EQ(plan.substr(0, r.size() + 1), r + "/");
  // In identifier order, the zoned due on its own day, neither the completed nor the cancelled.
  std::vector<std::pair<std::string, std::string>> expected = {
      {rent,
       R"({"id":")" + rent + R"(","title":"Pay rent","group":")" + c + R"(","due":"2024-03-10"})"},
      {call,
       R"({"id":")" + call + R"(","title":"Call mum","group":")" + c + R"(","due":"2024-03-11"})"},
      {plan, R"({"id":")" + plan + R"(","title":"Plan trip","group":")" + r + R"(","due":null})"}};
  std::sort(expected.begin(), expected.end());
  std::string line = R"({"ok":true,"data":[)";
  for (size_t i = 0; i < expected.size(); ++i) line += (i ? "," : "") + expected[i].second;
  expectAnswer(open, line + "]}", 0);

  const ChildResult completed = run({"completed", "--since", "2024-01-01T00:00:00Z"});
  const std::string filed = idOf(completed, "File taxes");
  ASSERT_FALSE(filed.empty());
  expectAnswer(completed,
               R"({"ok":true,"data":[{"id":")" + filed + R"(","title":"File taxes","group":")" + c +
                   R"(","completedAt":"2024-03-01T10:00:00.000Z"}]})",
               0);
  expectAnswer(run({"open", "--lists", r}),
               R"({"ok":true,"data":[{"id":")" + plan + R"(","title":"Plan trip","group":")" + r +
                   R"(","due":null}]})",
               0);
  // A disabled list is no list: it is not shown, its tasks are in no answer.
  expectAnswer(run({"open", "--lists", hidden.collection}), R"({"ok":true,"data":[]})", 0);

  // The read-only list refuses a change before anything is sent (the server would take it and
  // lose it at the next sync).
  expectAnswer(run({"close", "--id", plan}), kReadOnly, 1);
  EXPECT_EQ(idOf(run({"open", "--lists", r}), "Plan trip"), plan);
}

// The lines of the last VTODO with that UID in an iCalendar text, unfolded, without line ends.
std::vector<std::string> todoLines(const std::string& ics, const std::string& uid) {
  std::vector<std::string> found;
  forEachTodo(ics, uid, [&](const std::vector<std::string>& lines) {
    found = lines;
    return true;
  });
  return found;
}

// The file's VTODO with that UID once `done` holds for it: the resource writes the file a
// moment after the server stored the change.
std::vector<std::string> awaitTodo(
    const fs::path& file, const std::string& uid,
    const std::function<bool(const std::vector<std::string>&)>& done) {
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) {
    lines = todoLines(readFile(file), uid);
    if (done(lines)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return lines;
}

// close, reopen and forward through an ItemModifyJob: what the helper answers, what the server
// holds and what the resource writes to the list's file.
TEST_F(KdeStore, ChangesReachTheServerAndItsFile) {
  const auto chores = add("Chores", kChores);
  const std::string rent = idOf(run({"open"}), "Pay rent");
  const std::string call = idOf(run({"open"}), "Call mum");
  ASSERT_FALSE(rent.empty() || call.empty());

  const auto before = std::chrono::system_clock::now();
  expectAnswer(run({"close", "--id", rent}), kChanged, 0);
  EXPECT_EQ(idOf(run({"open"}), "Pay rent"), "");
  const ChildResult completed = run({"completed", "--since", "2024-06-01T00:00:00Z"});
  ASSERT_EQ(idOf(completed, "Pay rent"), rent) << completed.out;
  const auto at = reminders::parseInternetDateTime(
      reminders::decodeUtf8Lenient(completed.answer()["data"][0]["completedAt"].get<std::string>()),
      reminders::InternetDateTime::kWithFraction);
  ASSERT_TRUE(at);
  EXPECT_GE(*at, std::chrono::time_point_cast<std::chrono::microseconds>(before) -
                     std::chrono::seconds(1));
  const auto closed = awaitTodo(chores.file, "rent", [](const std::vector<std::string>& l) {
    return hasLine(l, "STATUS:COMPLETED");
  });
  EXPECT_TRUE(hasLine(closed, "STATUS:COMPLETED")) << ::testing::PrintToString(closed);
  EXPECT_TRUE(hasLine(closed, "PERCENT-COMPLETE:100"));

  expectAnswer(run({"reopen", "--id", rent}), kChanged, 0);
  EXPECT_EQ(idOf(run({"open"}), "Pay rent"), rent);
  const auto reopened = awaitTodo(chores.file, "rent", [](const std::vector<std::string>& l) {
    return !hasLine(l, "STATUS:COMPLETED");
  });
  EXPECT_FALSE(hasLine(reopened, "STATUS:COMPLETED")) << ::testing::PrintToString(reopened);

  // The zoned due keeps its zone and its time of day.
  expectAnswer(run({"forward", "--id", call, "--due", "2024-04-02"}), kChanged, 0);
  const ChildResult moved = run({"open"});
  const nlohmann::json answer = moved.answer();
  bool found = false;
  for (const auto& record : answer["data"]) {
    if (record["id"] == call) {
      found = true;
      EXPECT_EQ(record["due"], "2024-04-02");
    }
  }
  EXPECT_TRUE(found) << moved.out;
  const auto forwarded = awaitTodo(chores.file, "call", [](const std::vector<std::string>& l) {
    return hasLine(l, "DUE;TZID=Europe/Berlin:20240402T090000");
  });
  EXPECT_TRUE(hasLine(forwarded, "DUE;TZID=Europe/Berlin:20240402T090000"))
      << ::testing::PrintToString(forwarded);
}

// Identifiers the store never gave out name nothing, and neither does a task of a disabled list
// or a task named under another list.
TEST_F(KdeStore, IdentifiersThatNameNoTask) {
  const auto chores = add("Chores", kChores);
  const auto hidden = add("Hidden",
                          "BEGIN:VTODO\nUID:secret\nDTSTAMP:20240101T000000Z\nSUMMARY:Secret\n"
                          "END:VTODO\n");
  const ChildResult before = run({"open", "--lists", hidden.collection});
  const std::string secret = idOf(before, "Secret");
  ASSERT_FALSE(secret.empty()) << before.out << before.err << before.exitStatus << " sig "
                               << before.signal;
  std::string why;
  ASSERT_TRUE(s_.disable(hidden.collection, why)) << why;
  const std::string rent = idOf(run({"open"}), "Pay rent");
  ASSERT_FALSE(rent.empty());
  const std::string item = rent.substr(rent.find('/') + 1);
  for (const std::string& id :
       {secret, hidden.collection + "/" + item, chores.collection + "/0" + item,
        chores.collection + "/+" + item, chores.collection + "/" + item + "/",
        chores.collection + "/999999", "0" + rent, item, chores.collection,
        chores.collection + "/" + item + "x", "/" + item, chores.collection + "/-" + item}) {
    SCOPED_TRACE(id);
    expectAnswer(run({"close", "--id", id}), kNotFound, 1);
  }
}

// Without the store on the bus access is denied; a request starts the server itself, with its
// own descriptors (the helper's answer ends when the helper does), as an agent-type client
// that makes no default resources.
TEST(KdeAccess, ARequestStartsTheServer) {
  AkonadiSession s;
  std::vector<std::string> noBus;
  for (const std::string& e : s.environment()) {
    if (e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) noBus.push_back(e);
  }
  const auto run = [&](const std::vector<std::string>& args) {
    return runProgram(REMINDERS_KDE_HELPER_PATH, args, s.environment());
  };
  expectAnswer(runProgram(REMINDERS_KDE_HELPER_PATH, {"status"}, noBus), kStatusDeniedAnswer, 0);
  expectAnswer(runProgram(REMINDERS_KDE_HELPER_PATH, {"request"}, noBus),
               R"({"ok":true,"data":{"granted":false,"status":"denied"}})", 0);
  expectAnswer(runProgram(REMINDERS_KDE_HELPER_PATH, {"lists"}, noBus), reminders::testing::kDenied,
               1);

  std::string why;
  ASSERT_TRUE(s.start(why, true)) << why;
  expectAnswer(run({"status"}), kStatusDeniedAnswer, 0);
  expectAnswer(run({"open"}), reminders::testing::kDenied, 1);
  expectAnswer(run({"request"}), R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
  ASSERT_TRUE(s.adoptServer());
  expectAnswer(run({"status"}), kAuthorized, 0);
  for (int i = 0; i < 3; ++i) expectAnswer(run({"lists"}), R"({"ok":true,"data":[]})", 0);
  // A client of the default type would have run Firstrun: its record and KOrganizer's
  // "Personal Calendar" would be there.
  EXPECT_FALSE(fs::exists(s.root() / "config" / "akonadi-firstrunrc"));
}

// A server stopped with SIGSTOP answers nothing; every call gives up at its bound and answers
// "timeout". A server that is gone (killed, its control process with it) is no store.
TEST_F(KdeStore, AStoppedServerEndsInTimeoutAndAKilledOneIsNoStore) {
  const auto chores = add("Chores", kChores);
  const std::string rent = idOf(run({"open"}), "Pay rent");
  ASSERT_FALSE(rent.empty());
  s_.pauseServer(true);
  const std::vector<std::vector<std::string>> commands = {
      {"lists"},
      {"open"},
      {"completed", "--since", "2024-01-01T00:00:00Z"},
      {"open", "--lists", chores.collection},
      {"close", "--id", rent}};
  std::vector<ChildResult> results(commands.size());
  std::vector<std::thread> helpers;
  for (size_t i = 0; i < commands.size(); ++i) {
    helpers.emplace_back([&, i] { results[i] = run(commands[i]); });
  }
  for (auto& h : helpers) h.join();
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0]);
    expectAnswer(results[i], kTimeout, 1);
  }
  s_.pauseServer(false);
  EXPECT_EQ(idOf(run({"open"}), "Pay rent"), rent);

  s_.killServer();
  expectAnswer(run({"status"}), kStatusDeniedAnswer, 0);
  expectAnswer(run({"open"}), reminders::testing::kDenied, 1);
}

// A repeating task is shown as the exception for its current occurrence (an item of its own in
// Akonadi, with the task's UID): its title, dates and state. An exception for a later
// occurrence changes nothing shown.
TEST_F(KdeStore, ASeriesIsShownAsTheExceptionForItsCurrentOccurrence) {
  add("Garden",
      "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water\n"
      "DTSTART;TZID=Europe/Berlin:20240301T090000\nDUE;TZID=Europe/Berlin:20240301T100000\n"
      "RRULE:FREQ=DAILY\nEND:VTODO\n"
      "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water the roses\n"
      "RECURRENCE-ID;TZID=Europe/Berlin:20240301T090000\n"
      "DTSTART;TZID=Europe/Berlin:20240302T090000\nDUE;TZID=Europe/Berlin:20240302T100000\n"
      "END:VTODO\n"
      "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Later\n"
      "RECURRENCE-ID;TZID=Europe/Berlin:20240305T090000\nSTATUS:COMPLETED\n"
      "COMPLETED:20240305T100000Z\nEND:VTODO\n"
      // A series of one whose occurrence is checked off: done, shown as that exception.
      "BEGIN:VTODO\nUID:feed\nDTSTAMP:20240101T000000Z\nSUMMARY:Feed the birds\n"
      "DTSTART:20240301T080000Z\nRRULE:FREQ=WEEKLY;COUNT=1\nEND:VTODO\n"
      "BEGIN:VTODO\nUID:feed\nDTSTAMP:20240101T000000Z\nSUMMARY:Fed\n"
      "RECURRENCE-ID:20240301T080000Z\nSTATUS:COMPLETED\nCOMPLETED:20240301T090000Z\n"
      "END:VTODO\n");
  const ChildResult open = run({"open"}, "Europe/Berlin");
  const nlohmann::json answer = open.answer();
  ASSERT_EQ(answer["data"].size(), 1u) << open.out;
  EXPECT_EQ(answer["data"][0]["title"], "Water the roses");
  EXPECT_EQ(answer["data"][0]["due"], "2024-03-02");
  EXPECT_EQ(open.err, "");
  const ChildResult completed = run({"completed", "--since", "2024-01-01T00:00:00Z"});
  const nlohmann::json done = completed.answer();
  ASSERT_EQ(done["data"].size(), 1u) << completed.out;
  EXPECT_EQ(done["data"][0]["title"], "Fed");
  EXPECT_EQ(done["data"][0]["completedAt"], "2024-03-01T09:00:00.000Z");
}

// A repeating task closed three times: each close first creates the next occurrence as a task
// of its own, then completes the closed one without its rule; the last member of the series
// ends it. `completed` keeps a record of each.
TEST_F(KdeStore, RepeatingTaskClosedThreeTimesKeepsARecordOfEach) {
  const auto garden =
      add("Garden",
          "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water the plants\n"
          "DTSTART;TZID=Europe/Berlin:20240301T090000\nDUE;TZID=Europe/Berlin:20240301T100000\n"
          "RRULE:FREQ=WEEKLY;COUNT=3\nEND:VTODO\n");
  std::vector<std::string> dues;
  for (int i = 0; i < 3; ++i) {
    const ChildResult open = run({"open"}, "Europe/Berlin");
    const nlohmann::json answer = open.answer();
    ASSERT_EQ(answer["data"].size(), 1u) << open.out;
    dues.push_back(answer["data"][0]["due"]);
    expectAnswer(run({"close", "--id", answer["data"][0]["id"]}, "Europe/Berlin"), kChanged, 0);
  }
  EXPECT_EQ(dues, (std::vector<std::string>{"2024-03-01", "2024-03-08", "2024-03-15"}));
  expectAnswer(run({"open"}), R"({"ok":true,"data":[]})", 0);
  const ChildResult completed = run({"completed", "--since", "2024-01-01T00:00:00Z"});
  EXPECT_EQ(completed.answer()["data"].size(), 3u) << completed.out;
  // The closed occurrences stopped repeating; the next ones were made from the series.
  const std::string file = readFile(garden.file);
  EXPECT_EQ(file.find("COUNT=3"), std::string::npos) << file;
}

// A close retried after the next occurrence was created (the helper stopped before it completed
// the closed one) finds that occurrence there and keeps it as it is, instead of a second one.
TEST_F(KdeStore, RetriedCloseKeepsTheNextOccurrenceItFinds) {
  const std::string next = ical::occurrenceUid("water", "20240308T090000", 0);
  add("Garden",
      "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water the plants\n"
      "DTSTART;TZID=Europe/Berlin:20240301T090000\nRRULE:FREQ=WEEKLY\nEND:VTODO\n"
      "BEGIN:VTODO\nUID:" +
          next +
          "\nDTSTAMP:20240101T000000Z\nSUMMARY:Water the plants (made before)\n"
          "DTSTART;TZID=Europe/Berlin:20240308T090000\nRRULE:FREQ=WEEKLY\nEND:VTODO\n");
  const std::string water = idOf(run({"open"}), "Water the plants");
  ASSERT_FALSE(water.empty());
  expectAnswer(run({"close", "--id", water}), kChanged, 0);
  const ChildResult open = run({"open"});
  const nlohmann::json answer = open.answer();
  ASSERT_EQ(answer["data"].size(), 1u) << open.out;
  EXPECT_EQ(answer["data"][0]["title"], "Water the plants (made before)");
  EXPECT_EQ(idOf(run({"completed", "--since", "2024-01-01T00:00:00Z"}), "Water the plants"), water);
}

// Dues as the payloads hold them: a UTC instant shown on its day in the process's zone and
// written back in UTC form, a zoned time on its own day whatever the process's zone, a day;
// an alarm set for an instant moves with the due.
TEST_F(KdeStore, ZonesAreReadAndWrittenByTheHelpersOwnRules) {
  const auto list = add("Zones",
                        "BEGIN:VTODO\nUID:utc\nDTSTAMP:20240101T000000Z\nSUMMARY:In UTC\n"
                        "DUE:20240310T230000Z\nBEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:x\n"
                        "TRIGGER;VALUE=DATE-TIME:20240310T220000Z\nEND:VALARM\nEND:VTODO\n"
                        "BEGIN:VTODO\nUID:tokyo\nDTSTAMP:20240101T000000Z\nSUMMARY:In Tokyo\n"
                        "DUE;TZID=Asia/Tokyo:20240311T080000\nEND:VTODO\n");
  const auto dueOf = [&](const std::string& title, const std::string& tz) {
    const ChildResult r = run({"open"}, tz);
    EXPECT_EQ(r.err, "");
    const nlohmann::json answer = r.answer();
    for (const auto& record : answer["data"]) {
      if (record["title"] == title) return record["due"].get<std::string>();
    }
    return std::string("none: ") + r.out;
  };
  EXPECT_EQ(dueOf("In UTC", "Europe/Berlin"), "2024-03-11");
  EXPECT_EQ(dueOf("In UTC", "UTC"), "2024-03-10");
  EXPECT_EQ(dueOf("In Tokyo", "America/New_York"), "2024-03-11");
  const std::string utc = idOf(run({"open"}), "In UTC");
  ASSERT_FALSE(utc.empty());
  expectAnswer(run({"forward", "--id", utc, "--due", "2024-03-20"}, "Europe/Berlin"), kChanged, 0);
  EXPECT_EQ(dueOf("In UTC", "Europe/Berlin"), "2024-03-20");
  const auto moved = awaitTodo(list.file, "utc", [](const std::vector<std::string>& l) {
    return hasLine(l, "DUE:20240319T230000Z");
  });
  EXPECT_TRUE(hasLine(moved, "DUE:20240319T230000Z")) << ::testing::PrintToString(moved);
  EXPECT_TRUE(hasLine(moved, "TRIGGER;VALUE=DATE-TIME:20240319T220000Z"))
      << ::testing::PrintToString(moved);
}

// The server ends while helpers wait for it: each answers as a failure ("not running", when the
// session's connection broke) or at its bound, never as an answer without the lists or the
// change, nor that the task is gone; and no server is started behind the helper's back (with
// the helper's standard output and error, which would hold the host's pipe open).
TEST_F(KdeStore, AServerThatEndsMidRunIsAFailure) {
  add("Chores", kChores);
  const std::string rent = idOf(run({"open"}), "Pay rent");
  ASSERT_FALSE(rent.empty());
  s_.pauseServer(true);
  const std::vector<std::vector<std::string>> commands = {
      {"close", "--id", rent}, {"lists"}, {"open"}};
  std::vector<ChildResult> results(commands.size());
  std::vector<std::thread> helpers;
  for (size_t i = 0; i < commands.size(); ++i) {
    helpers.emplace_back([&, i] { results[i] = run(commands[i]); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  s_.killServer();
  for (auto& h : helpers) h.join();
  const std::string gone =
      R"({"ok":false,"code":"failed","message":"KDE's task store is not running."})";
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0]);
    const std::string& out = results[i].out;
    EXPECT_TRUE(out == gone + "\n" || out == std::string(kTimeout) + "\n") << out;
    EXPECT_EQ(results[i].err, "");
    EXPECT_EQ(results[i].exitStatus, 1);
  }
  expectAnswer(run({"status"}), kStatusDeniedAnswer, 0);
}

// A closed series hands its exceptions for later occurrences on to its next occurrence (items
// with the next occurrence's UID, their RECURRENCE-ID as it was) and takes them off the closed
// task; the exception for the closed occurrence stays with it.
TEST_F(KdeStore, AClosedSeriesHandsItsLaterExceptionsOn) {
  const auto garden =
      add("Garden",
          "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water the plants\n"
          "DTSTART;TZID=Europe/Berlin:20240301T090000\nRRULE:FREQ=DAILY;COUNT=5\nEND:VTODO\n"
          "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water today\n"
          "RECURRENCE-ID;TZID=Europe/Berlin:20240301T090000\nEND:VTODO\n"
          "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water twice\n"
          "RECURRENCE-ID;TZID=Europe/Berlin:20240303T090000\nEND:VTODO\n");
  const std::string water = idOf(run({"open"}), "Water today");
  ASSERT_FALSE(water.empty());
  expectAnswer(run({"close", "--id", water}, "Europe/Berlin"), kChanged, 0);
  EXPECT_EQ(idOf(run({"completed", "--since", "2024-01-01T00:00:00Z"}), "Water today"), water);
  // The next occurrence, then the one after it shown as the exception that went on.
  const ChildResult second = run({"open"}, "Europe/Berlin");
  const std::string next = idOf(second, "Water the plants");
  ASSERT_FALSE(next.empty()) << second.out;
  expectAnswer(run({"close", "--id", next}, "Europe/Berlin"), kChanged, 0);
  const ChildResult third = run({"open"}, "Europe/Berlin");
  const nlohmann::json answer = third.answer();
  ASSERT_EQ(answer["data"].size(), 1u) << third.out;
  EXPECT_EQ(answer["data"][0]["title"], "Water twice");
  // The closed task kept no copy of the exception that went on: the list's file holds it once
  // (the resource writes it a moment after the server stored the changes).
  const auto copies = [](const std::string& ics) {
    size_t n = 0;
    for (size_t at = ics.find("Water twice"); at != std::string::npos;
         at = ics.find("Water twice", at + 1)) {
      ++n;
    }
    return n;
  };
  // It went on with each close: now with the third occurrence's UID.
  const std::string thirdUid =
      ical::occurrenceUid(ical::occurrenceUid("water", "20240302T090000", 0), "20240303T090000", 0);
  // Whether a VTODO of the file has that UID and that summary.
  const auto held = [&](const std::string& ics) {
    for (size_t at = ics.find("BEGIN:VTODO\n"); at != std::string::npos;
         at = ics.find("BEGIN:VTODO\n", at + 1)) {
      const std::string block = ics.substr(at, ics.find("END:VTODO", at) - at);
      if (block.find("\nUID:" + thirdUid + "\n") != std::string::npos &&
          block.find("\nSUMMARY:Water twice\n") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  const auto movedOn = [&](const std::string& ics) { return held(ics) && copies(ics) == 1; };
  const auto lines = [&] {
    std::string text = readFile(garden.file);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  };
  std::string ics = lines();
  for (int i = 0; i < 300 && !movedOn(ics); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ics = lines();
  }
  EXPECT_TRUE(held(ics)) << ics;
  EXPECT_EQ(copies(ics), 1u) << ics;
}

// Series whose occurrences another program checked off (an exception completing or cancelling
// one, as Thunderbird writes it), as the desktop store's tests hold them: weekly, three times,
// from Sunday 24 March 2024 at 09:30 in Berlin (+01:00, then +02:00 from the 31st).
std::string weekly(const std::string& uid, const std::string& summary,
                   const std::string& exceptionId, const std::string& exception) {
  return "BEGIN:VTODO\nUID:" + uid + "\nDTSTAMP:20240101T000000Z\nSUMMARY:" + summary +
         "\n"
         "DUE;TZID=Europe/Berlin:20240324T093000\nRRULE:FREQ=WEEKLY;COUNT=3\nEND:VTODO\n"
         "BEGIN:VTODO\nUID:" +
         uid + "\nDTSTAMP:20240101T000000Z\n" + exceptionId + "\n" + exception + "END:VTODO\n";
}

// The VTODO of `ics` with that UID and no RECURRENCE-ID, line feeds alone; empty when none.
std::string taskBlock(std::string ics, const std::string& uid) {
  ics.erase(std::remove(ics.begin(), ics.end(), '\r'), ics.end());
  for (size_t at = ics.find("BEGIN:VTODO\n"); at != std::string::npos;
       at = ics.find("BEGIN:VTODO\n", at + 1)) {
    const std::string block = ics.substr(at, ics.find("END:VTODO", at) - at);
    if (block.find("\nUID:" + uid + "\n") != std::string::npos &&
        block.find("RECURRENCE-ID") == std::string::npos) {
      return block;
    }
  }
  return "";
}

// Its RRULE lines.
std::vector<std::string> rulesOf(const std::string& block) {
  std::vector<std::string> out;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("RRULE", 0) == 0) out.push_back(line);
  }
  return out;
}

// A series whose occurrence at its anchor is checked off stands at its first occurrence not
// done, as on the other stores: open there, with nothing in `completed`; forward moves that
// occurrence alone; a close completes it and shows the one after, and the closed task keeps the
// series up to it, so the occurrence checked off stays with it. A series whose second occurrence
// is checked off, closed at its first, goes on at its third, the closed task likewise keeping
// the second.
TEST_F(KdeStore, ACheckedOffOccurrenceIsPassedOver) {
  const auto garden =
      add("Garden",
          weekly("done", "Water the plants", "RECURRENCE-ID;TZID=Europe/Berlin:20240324T093000",
                 "SUMMARY:Watered early\nSTATUS:COMPLETED\nCOMPLETED:20240323T100000Z\n") +
              weekly("skip", "Water the roses", "RECURRENCE-ID;TZID=Europe/Berlin:20240331T093000",
                     "SUMMARY:Watered ahead\nSTATUS:CANCELLED\n"));
  const ChildResult open = run({"open"}, "Europe/Berlin");
  const nlohmann::json answer = open.answer();
  ASSERT_EQ(answer["data"].size(), 2u) << open.out;
  std::map<std::string, std::string> dues;
  for (const auto& record : answer["data"]) dues[record["title"]] = record["due"];
  EXPECT_EQ(dues["Water the plants"], "2024-03-31") << open.out;
  EXPECT_EQ(dues["Water the roses"], "2024-03-24") << open.out;
  const std::string done = idOf(open, "Water the plants"), skip = idOf(open, "Water the roses");
  ASSERT_FALSE(done.empty() || skip.empty()) << open.out;
  expectAnswer(run({"completed", "--since", "2024-01-01T00:00:00Z"}), R"({"ok":true,"data":[]})",
               0);

  // forward moves the occurrence it stands at alone, in an exception made for it.
  expectAnswer(run({"forward", "--id", done, "--due", "2024-04-02"}, "Europe/Berlin"), kChanged, 0);
  const ChildResult forwarded = run({"open"}, "Europe/Berlin");
  std::map<std::string, std::string> movedDues;
  const nlohmann::json movedAnswer = forwarded.answer();
  for (const auto& record : movedAnswer["data"]) movedDues[record["id"]] = record["due"];
  EXPECT_EQ(movedDues[done], "2024-04-02") << forwarded.out;
  EXPECT_EQ(movedDues[skip], "2024-03-24") << forwarded.out;

  expectAnswer(run({"close", "--id", done}, "Europe/Berlin"), kChanged, 0);
  expectAnswer(run({"close", "--id", skip}, "Europe/Berlin"), kChanged, 0);
  const ChildResult after = run({"open"}, "Europe/Berlin");
  const nlohmann::json next = after.answer();
  ASSERT_EQ(next["data"].size(), 2u) << after.out;
  for (const auto& record : next["data"]) {
    EXPECT_EQ(record["due"], "2024-04-07") << after.out;
    EXPECT_NE(record["id"], done);
    EXPECT_NE(record["id"], skip);
  }
  const ChildResult completed = run({"completed", "--since", "2024-01-01T00:00:00Z"});
  const nlohmann::json closed = completed.answer();
  ASSERT_EQ(closed["data"].size(), 2u) << completed.out;
  EXPECT_EQ(idOf(completed, "Water the plants"), done) << completed.out;
  EXPECT_EQ(idOf(completed, "Water the roses"), skip) << completed.out;

  // Each closed task repeats up to its occurrence of the 31st, the last before the next one
  // (the resource writes the list's file a moment after the server stored the changes).
  const auto ended = [&](const std::string& ics) {
    for (const char* uid : {"done", "skip"}) {
      const std::vector<std::string> rules = rulesOf(taskBlock(ics, uid));
      if (rules.size() != 1 || rules[0].find("UNTIL=20240331") == std::string::npos ||
          rules[0].find("COUNT") != std::string::npos) {
        return false;
      }
    }
    return true;
  };
  std::string ics = readFile(garden.file);
  for (int i = 0; i < 300 && !ended(ics); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ics = readFile(garden.file);
  }
  EXPECT_TRUE(ended(ics)) << ics;
}

// forward of a series shown as its current occurrence's exception moves that exception alone:
// its due (and the start it showed, the task's), never the task's own dates or rule.
TEST_F(KdeStore, ForwardMovesTheCurrentOccurrenceAlone) {
  const auto garden =
      add("Garden",
          "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water the plants\n"
          "DTSTART;TZID=Europe/Berlin:20240301T090000\nDUE;TZID=Europe/Berlin:20240301T100000\n"
          "RRULE:FREQ=DAILY\nEND:VTODO\n"
          "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water today\n"
          "RECURRENCE-ID;TZID=Europe/Berlin:20240301T090000\nEND:VTODO\n");
  const std::string water = idOf(run({"open"}), "Water today");
  ASSERT_FALSE(water.empty());
  expectAnswer(run({"forward", "--id", water, "--due", "2024-03-05"}, "Europe/Berlin"), kChanged,
               0);
  const ChildResult open = run({"open"}, "Europe/Berlin");
  const nlohmann::json answer = open.answer();
  ASSERT_EQ(answer["data"].size(), 1u) << open.out;
  EXPECT_EQ(answer["data"][0]["title"], "Water today");
  EXPECT_EQ(answer["data"][0]["due"], "2024-03-05");
  // The task keeps its own dates.
  std::string ics;
  for (int i = 0; i < 300; ++i) {
    ics = readFile(garden.file);
    if (ics.find("20240305T100000") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(ics.find("DUE;TZID=Europe/Berlin:20240305T100000"), std::string::npos) << ics;
  EXPECT_NE(ics.find("DUE;TZID=Europe/Berlin:20240301T100000"), std::string::npos) << ics;
}

}  // namespace
}  // namespace reminders::akonadi::testing
