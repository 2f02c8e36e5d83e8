// The desktop helper as its host runs it, against evolution-data-server's own daemons on a
// private bus: the real executable, its answer line, its exit status, nothing on standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "caldav/radicale.h"
#include "store/eds/eds_daemons.h"
#include "support/berlin_zone.h"
#include "support/child_run.h"
#include "support/expect.h"
#include "support/todo_lines.h"
#include "time/iso8601.h"

namespace reminders::eds::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::ChildResult;
using reminders::testing::expectAnswer;
using reminders::testing::forEachTodo;
using reminders::testing::kChanged;
using reminders::testing::kNotFound;
using reminders::testing::kReadOnly;
using reminders::testing::kStatusDeniedAnswer;
using reminders::testing::kTimeout;
using reminders::testing::runProgram;
using Json = nlohmann::json;

std::string calendar(const std::string& todos) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//reminders-helper tests//EN\r\n" +
         std::regex_replace(todos, std::regex("\n"), "\r\n") + "END:VCALENDAR\r\n";
}

// The content lines of the first VTODO with that UID in an iCalendar text, or none when there
// is no such VTODO.
std::vector<std::string> todoLines(const std::string& ics, const std::string& uid) {
  std::vector<std::string> found;
  forEachTodo(ics, uid, [&](const std::vector<std::string>& lines) {
    found = lines;
    return false;
  });
  return found;
}

// The VTODOs with that UID in an iCalendar text, by their RECURRENCE-ID line ("" for the task's
// own), each as its content lines.
std::map<std::string, std::vector<std::string>> seriesTodos(const std::string& ics,
                                                            const std::string& uid) {
  std::map<std::string, std::vector<std::string>> out;
  forEachTodo(ics, uid, [&](const std::vector<std::string>& lines) {
    const auto id = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.rfind("RECURRENCE-ID", 0) == 0;
    });
    out[id == lines.end() ? "" : *id] = lines;
    return true;
  });
  return out;
}

// The RECURRENCE-ID lines of a series' exceptions, in order.
std::vector<std::string> exceptionIds(const std::map<std::string, std::vector<std::string>>& s) {
  std::vector<std::string> out;
  for (const auto& [id, lines] : s) {
    if (!id.empty()) out.push_back(id);
  }
  return out;
}

// The lines of a VTODO of the property `name` ("DUE" matches "DUE;VALUE=DATE:...").
std::vector<std::string> linesOf(const std::vector<std::string>& todo, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& line : todo) {
    if (line.rfind(name + ":", 0) == 0 || line.rfind(name + ";", 0) == 0) out.push_back(line);
  }
  return out;
}

// The VTODO blocks of an iCalendar text whose SUMMARY is `summary`.
int countSummaries(const std::string& ics, const std::string& summary) {
  const std::string unfolded = std::regex_replace(ics, std::regex("\r?\n[ \t]"), "");
  int n = 0;
  std::istringstream in(unfolded);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "SUMMARY:" + summary) ++n;
  }
  return n;
}

// The seeded store: two lists of the computer's own account (one read-only), one of another
// account, and the built-in list, disabled, with a task of its own.
class DesktopStore : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.addList("groceries", "Groceries", "local-stub",
               calendar("BEGIN:VTODO\nUID:milk\nSUMMARY:Milk\nDUE;VALUE=DATE:20240310\nEND:VTODO\n"
                        "BEGIN:VTODO\nUID:bread\nSUMMARY:Bread\nSTATUS:COMPLETED\n"
                        "COMPLETED:20240305T100000Z\nEND:VTODO\n"
                        "BEGIN:VTODO\nUID:a/b%c d\nSUMMARY:Odd name\nEND:VTODO\n"
                        "BEGIN:VTODO\nUID:gone\nSUMMARY:Dropped\nSTATUS:CANCELLED\n"
                        "COMPLETED:20240306T100000Z\nEND:VTODO\n"));
    d_.addSource("work-account", "[Data Source]\nDisplayName=Work\nEnabled=true\nParent=\n");
    d_.addList("reports", "Reports", "work-account",
               calendar("BEGIN:VTODO\nUID:report\nSUMMARY:Quarterly report\n"
                        "DUE:20240309T233000Z\nEND:VTODO\n"));
    const fs::path frozen = d_.root() / "frozen.ics";
    {
      std::ofstream(frozen, std::ios::binary)
          << calendar("BEGIN:VTODO\nUID:locked\nSUMMARY:Locked\nEND:VTODO\n");
    }
    d_.addList("frozen", "Frozen", "local-stub", "",
               "[Task List]\nBackendName=local\n\n[Local Backend]\nCustomFile=file://" +
                   frozen.string() + "\nWritable=false\n");
    d_.addList(
        "chores", "Chores", "local-stub",
        calendar("BEGIN:VTODO\nUID:call\nSUMMARY:Call\n"
                 "DTSTART;TZID=Europe/Berlin:20240311T100000\n"
                 "DUE;TZID=Europe/Berlin:20240310T093000\n"
                 "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:Call\n"
                 "TRIGGER;VALUE=DATE-TIME:20240310T081500Z\nEND:VALARM\n"
                 "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:Call\nTRIGGER:-PT15M\n"
                 "END:VALARM\nEND:VTODO\n"
                 "BEGIN:VTODO\nUID:water\nSUMMARY:Water the plants\n"
                 "DTSTART;VALUE=DATE:20240301\nDUE;VALUE=DATE:20240301\n"
                 "RRULE:FREQ=DAILY;COUNT=5\nEND:VTODO\n"
                 "BEGIN:VTODO\nUID:standup\nSUMMARY:Standup\n"
                 "DTSTART:20240331T223000Z\nDUE;TZID=Office time:20240310T233000\nEND:VTODO\n" +
                 reminders::testing::berlinVtimezone("Office time") +
                 "BEGIN:VTODO\nUID:rent\nSUMMARY:Rent\nSTATUS:COMPLETED\n"
                 "COMPLETED;TZID=W. Europe Standard Time:20240305T120000\nEND:VTODO\n"
                 "BEGIN:VTODO\nUID:pay\nSUMMARY:Pay\n"
                 "DUE;TZID=/freeassociation.sourceforge.net/America/New_York:20240310T233000\n"
                 "END:VTODO\n"));
    d_.addList("system-task-list", "Personal", "local-stub",
               calendar("BEGIN:VTODO\nUID:hidden\nSUMMARY:Hidden\nEND:VTODO\n"));
    d_.addSource("system-task-list",
                 "[Data Source]\nDisplayName=Personal\nEnabled=false\nParent=local-stub\n\n"
                 "[Task List]\nBackendName=local\n");
    std::string why;
    ASSERT_TRUE(d_.start(why)) << why;
  }

  ChildResult run(const std::vector<std::string>& args, const std::string& tz = "UTC") {
    return runProgram(REMINDERS_DESKTOP_HELPER_PATH, args, d_.environment(tz));
  }

  EdsDaemons d_;
};

TEST_F(DesktopStore, ReadCommandsAnswerFromTheDaemons) {
  struct Case {
    std::vector<std::string> args;
    std::string tz;
    std::string answer;
  };
  const Case cases[] = {
      {{"status"}, "UTC", R"({"ok":true,"data":{"status":"authorized"}})"},
      {{"lists"},
       "UTC",
       R"({"ok":true,"data":[)"
       R"({"id":"chores","name":"Chores","account":"On This Computer","readOnly":0},)"
       R"({"id":"frozen","name":"Frozen","account":"On This Computer","readOnly":1},)"
       R"({"id":"groceries","name":"Groceries","account":"On This Computer","readOnly":0},)"
       R"({"id":"reports","name":"Reports","account":"Work","readOnly":0}]})"},
      {{"open", "--lists", "frozen,groceries,reports"},
       "UTC",
       R"({"ok":true,"data":[)"
       R"({"id":"frozen/locked","title":"Locked","group":"frozen","due":null},)"
       R"({"id":"groceries/a%2Fb%25c%20d","title":"Odd name","group":"groceries","due":null},)"
       R"({"id":"groceries/milk","title":"Milk","group":"groceries","due":"2024-03-10"},)"
       R"({"id":"reports/report","title":"Quarterly report","group":"reports","due":"2024-03-09"}]})"},
      // A due in UTC form is an instant, shown on the day it falls on in the process's zone.
      {{"open", "--lists", "reports"},
       "Europe/Berlin",
       R"({"ok":true,"data":[{"id":"reports/report","title":"Quarterly report","group":"reports","due":"2024-03-10"}]})"},
      {{"open", "--lists", "groceries, nothing,groceries"},
       "UTC",
       R"({"ok":true,"data":[)"
       R"({"id":"groceries/a%2Fb%25c%20d","title":"Odd name","group":"groceries","due":null},)"
       R"({"id":"groceries/milk","title":"Milk","group":"groceries","due":"2024-03-10"}]})"},
      // A disabled list is no list.
      {{"open", "--lists", "system-task-list"}, "UTC", R"({"ok":true,"data":[]})"},
      {{"completed", "--since", "2024-03-05T10:00:00Z"},
       "UTC",
       R"({"ok":true,"data":[)"
       R"({"id":"chores/rent","title":"Rent","group":"chores","completedAt":"2024-03-05T11:00:00.000Z"},)"
       R"({"id":"groceries/bread","title":"Bread","group":"groceries","completedAt":"2024-03-05T10:00:00.000Z"}]})"},
      {{"completed", "--since", "2024-03-05T10:00:00.001Z", "--lists", "groceries"},
       "UTC",
       R"({"ok":true,"data":[]})"},
      {{"completed", "--since", "2024-03-05T11:00:00+01:00", "--lists", "groceries"},
       "UTC",
       R"({"ok":true,"data":[{"id":"groceries/bread","title":"Bread","group":"groceries","completedAt":"2024-03-05T10:00:00.000Z"}]})"},
      // A due in a zone keeps its own day whatever the process's zone; libical's prefixed zone
      // names and a zone the list defines itself are zones too.
      {{"open", "--lists", "chores"},
       "Asia/Tokyo",
       R"({"ok":true,"data":[)"
       R"({"id":"chores/call","title":"Call","group":"chores","due":"2024-03-10"},)"
       R"({"id":"chores/pay","title":"Pay","group":"chores","due":"2024-03-10"},)"
       R"({"id":"chores/standup","title":"Standup","group":"chores","due":"2024-03-10"},)"
       R"({"id":"chores/water","title":"Water the plants","group":"chores","due":"2024-03-01"}]})"},
      // A completion in a zone by its Windows name (noon in Berlin's winter time) is the instant.
      {{"completed", "--since", "2024-03-05T10:30:00Z", "--lists", "chores"},
       "UTC",
       R"({"ok":true,"data":[{"id":"chores/rent","title":"Rent","group":"chores","completedAt":"2024-03-05T11:00:00.000Z"}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    expectAnswer(run(c.args, c.tz), c.answer, 0);
  }
}

TEST_F(DesktopStore, ChangesReachTheStoreAndItsFile) {
  struct Step {
    std::vector<std::string> args;
    std::string answer;
    int exitStatus;
  };
  const Step steps[] = {
      {{"close", "--id", "groceries/milk"}, kChanged, 0},
      {{"reopen", "--id", "groceries/bread"}, kChanged, 0},
      // Already in the wanted state: nothing to save.
      {{"reopen", "--id", "groceries/bread"}, kChanged, 0},
      {{"close", "--id", "groceries/a%2Fb%25c%20d"}, kChanged, 0},
      {{"open", "--lists", "groceries"},
       R"({"ok":true,"data":[{"id":"groceries/bread","title":"Bread","group":"groceries","due":null}]})",
       0},
      {{"forward", "--id", "chores/call", "--due", "2024-03-08"}, kChanged, 0},
      // A zone the list defines itself (EDS keeps its VTIMEZONE).
      {{"forward", "--id", "chores/standup", "--due", "2024-03-31"}, kChanged, 0},
      // The list is checked before the state: an open task of a read-only list is refused.
      {{"close", "--id", "frozen/locked"}, kReadOnly, 1},
      {{"forward", "--id", "frozen/locked", "--due", "2024-03-08"}, kReadOnly, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args[2]);
    expectAnswer(run(step.args, "Europe/Berlin"), step.answer, step.exitStatus);
  }

  const std::string groceries = d_.savedTasks("groceries");
  const auto milk = todoLines(groceries, "milk");
  EXPECT_EQ(linesOf(milk, "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
  EXPECT_EQ(linesOf(milk, "PERCENT-COMPLETE"), std::vector<std::string>{"PERCENT-COMPLETE:100"});
  ASSERT_EQ(linesOf(milk, "COMPLETED").size(), 1u);
  EXPECT_TRUE(std::regex_match(linesOf(milk, "COMPLETED")[0],
                               std::regex("COMPLETED:20[0-9]{6}T[0-9]{6}Z")));
  const auto bread = todoLines(groceries, "bread");
  EXPECT_EQ(linesOf(bread, "STATUS"), std::vector<std::string>{"STATUS:NEEDS-ACTION"});
  EXPECT_TRUE(linesOf(bread, "COMPLETED").empty());
  EXPECT_EQ(linesOf(todoLines(groceries, "a/b%c d"), "STATUS"),
            std::vector<std::string>{"STATUS:COMPLETED"});

  // Forward two days back: the due keeps its zone and time of day, the start that now falls
  // after it is pulled onto it, the alarm at an instant moves by the same two days and the one
  // relative to the due stays.
  const auto call = todoLines(d_.savedTasks("chores"), "call");
  EXPECT_EQ(linesOf(call, "DUE"),
            std::vector<std::string>{"DUE;TZID=Europe/Berlin:20240308T093000"});
  EXPECT_EQ(linesOf(call, "DTSTART"),
            std::vector<std::string>{"DTSTART;TZID=Europe/Berlin:20240308T093000"});
  EXPECT_EQ(
      linesOf(call, "TRIGGER"),
      (std::vector<std::string>{"TRIGGER;VALUE=DATE-TIME:20240308T081500Z", "TRIGGER:-PT15M"}));

  // Only with the list's own definition of the zone is the new due (21:30 UTC, summer time) known
  // to fall before the start (22:30 UTC), which it then pulls back onto itself.
  const auto standup = todoLines(d_.savedTasks("chores"), "standup");
  EXPECT_EQ(linesOf(standup, "DUE"),
            std::vector<std::string>{"DUE;TZID=Office time:20240331T233000"});
  EXPECT_EQ(linesOf(standup, "DTSTART"),
            std::vector<std::string>{"DTSTART;TZID=Office time:20240331T233000"});

  // The completion is what `completed` reports.
  const ChildResult completed = run({"completed", "--since", "2024-01-01T00:00:00Z"});
  ASSERT_EQ(completed.exitStatus, 0) << completed.out;
  std::vector<std::string> ids;
  const Json answer = Json::parse(completed.out);
  for (const Json& r : answer["data"]) ids.push_back(r["id"]);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"chores/rent", "groceries/a%2Fb%25c%20d", "groceries/milk"}));
}

// A host notes its clock to the millisecond, closes a task and asks for what was completed since
// then: its own close is there, though COMPLETED holds whole seconds.
TEST_F(DesktopStore, AHostsOwnCloseIsListedSinceTheInstantItNoted) {
  for (const std::string id : {"groceries/milk", "reports/report"}) {
    const Instant noted =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    expectAnswer(run({"close", "--id", id}), kChanged, 0);
    const ChildResult done = run({"completed", "--since", formatInternetDateTimeUtc(noted)});
    EXPECT_EQ(done.exitStatus, 0);
    EXPECT_NE(done.out.find(R"("id":")" + id + "\""), std::string::npos)
        << formatInternetDateTimeUtc(noted) << " " << done.out;
  }
}

// The records the store encodes itself are those the helper would encode from the reminders of
// its fetch, whatever the process's zone.
TEST_F(DesktopStore, TheStoresOwnRecordsAreThoseOfItsReminders) {
  const std::vector<std::string> since{"2024-03-05T10:00:00Z"};
  for (const std::string tz : {"UTC", "Asia/Tokyo"}) {
    for (const auto& lists :
         {std::vector<std::string>{}, std::vector<std::string>{"chores", "groceries"}}) {
      std::vector<std::string> args = since;
      args.insert(args.end(), lists.begin(), lists.end());
      const ChildResult r = runProgram(REMINDERS_RECORDS_CHECK_PATH, args, d_.environment(tz));
      EXPECT_EQ(r.exitStatus, 0) << r.out;
      EXPECT_TRUE(std::regex_match(r.out, std::regex("same [1-9][0-9]*\nsame [1-9][0-9]*\n")))
          << r.out;
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(DesktopStore, IdentifiersThatNameNoTask) {
  const std::string ids[] = {
      "groceries/nothing",
      "nothing/milk",
      "groceries",
      "/milk",
      "groceries/",
      // Only the one spelling of a task's identifier names it.
      "groceries/a/b%c d",
      "groceries/a%2fb%25c%20d",
      "groceries/a%2Fb%25c d",
      "groceries/%6Dilk",
      "groceries/milk%",
      // A disabled list names nothing.
      "system-task-list/hidden",
      " groceries/milk",
  };
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    expectAnswer(run({"close", "--id", id}), kNotFound, 1);
  }
  EXPECT_EQ(linesOf(todoLines(d_.savedTasks("groceries"), "milk"), "STATUS"),
            std::vector<std::string>{});
}

// The open and completed records of one run, as (id, due or completedAt) pairs.
std::vector<std::pair<std::string, std::string>> records(const ChildResult& r,
                                                         const std::string& key) {
  std::vector<std::pair<std::string, std::string>> out;
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  if (r.exitStatus != 0) return out;
  const Json answer = Json::parse(r.out);
  for (const Json& record : answer["data"]) {
    out.emplace_back(record["id"], record[key].is_null() ? "null" : record[key].get<std::string>());
  }
  return out;
}

TEST_F(DesktopStore, RepeatingTaskClosedThreeTimesKeepsARecordOfEach) {
  // Each close completes the occurrence shown and makes the next one the open task of the series.
  std::vector<std::string> closed;
  for (const char* due : {"2024-03-01", "2024-03-02", "2024-03-03"}) {
    const auto open = records(run({"open", "--lists", "chores"}), "due");
    const auto water = std::find_if(open.begin(), open.end(), [&](const auto& r) {
      return r.second == due && r.first != "chores/call" && r.first != "chores/pay";
    });
    ASSERT_NE(water, open.end()) << "no open occurrence due " << due;
    expectAnswer(run({"close", "--id", water->first}), kChanged, 0);
    closed.push_back(water->first);
  }
  EXPECT_EQ(closed[0], "chores/water");
  const auto open = records(run({"open", "--lists", "chores"}), "due");
  EXPECT_EQ(std::count_if(open.begin(), open.end(),
                          [](const auto& r) { return r.second == "2024-03-04"; }),
            1);
  auto done = records(run({"completed", "--since", "2024-01-01T00:00:00Z", "--lists", "chores"}),
                      "completedAt");
  std::vector<std::string> doneIds;
  for (const auto& r : done) doneIds.push_back(r.first);
  // Beside the task the list had completed already.
  std::vector<std::string> expected = closed;
  expected.push_back("chores/rent");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(doneIds, expected);

  // In the file: the closed ones no longer repeat; the open one goes on with a COUNT lowered by
  // the three occurrences used.
  const std::string ics = d_.savedTasks("chores");
  EXPECT_EQ(countSummaries(ics, "Water the plants"), 4);
  for (const std::string& id : closed) {
    const auto todo = todoLines(ics, id.substr(std::string("chores/").size()));
    EXPECT_TRUE(linesOf(todo, "RRULE").empty()) << id;
    EXPECT_EQ(linesOf(todo, "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"}) << id;
  }
  const auto next = std::find_if(open.begin(), open.end(),
                                 [](const auto& r) { return r.second == "2024-03-04"; });
  ASSERT_NE(next, open.end());
  const auto todo = todoLines(ics, next->first.substr(std::string("chores/").size()));
  // (EDS adds a parameter of its own to the rule.)
  ASSERT_EQ(linesOf(todo, "RRULE").size(), 1u);
  EXPECT_TRUE(std::regex_search(linesOf(todo, "RRULE")[0], std::regex(":FREQ=DAILY;COUNT=2$")))
      << linesOf(todo, "RRULE")[0];
  EXPECT_EQ(linesOf(todo, "DTSTART"), std::vector<std::string>{"DTSTART;VALUE=DATE:20240304"});
  EXPECT_EQ(linesOf(todo, "DUE"), std::vector<std::string>{"DUE;VALUE=DATE:20240304"});
  EXPECT_EQ(linesOf(todo, "STATUS"), std::vector<std::string>{"STATUS:NEEDS-ACTION"});
}

// A weekly series in a zone, across the change to summer time, with an excluded date: the next
// occurrence keeps its wall time, skips the exclusion, moves the alarm by as much as the due,
// and goes on with what is left of the rule.
TEST_F(DesktopStore, RepeatingTaskInAZoneSkipsAnExcludedDate) {
  d_.stop();
  d_.addList("gym", "Gym", "local-stub",
             calendar("BEGIN:VTODO\nUID:gym\nSUMMARY:Gym\n"
                      "DTSTART;TZID=Europe/Berlin:20240322T090000\n"
                      "DUE;TZID=Europe/Berlin:20240322T100000\n"
                      "RRULE:FREQ=WEEKLY;BYDAY=FR;COUNT=4\n"
                      "EXDATE;TZID=Europe/Berlin:20240329T090000\n"
                      "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:Gym\n"
                      "TRIGGER;VALUE=DATE-TIME:20240322T074500Z\nEND:VALARM\nEND:VTODO\n"));
  std::string why;
  ASSERT_TRUE(d_.start(why)) << why;
  expectAnswer(run({"close", "--id", "gym/gym"}), kChanged, 0);
  const auto open = records(run({"open", "--lists", "gym"}, "Europe/Berlin"), "due");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].second, "2024-04-05");
  const std::string ics = d_.savedTasks("gym");
  const auto next = todoLines(ics, open[0].first.substr(std::string("gym/").size()));
  EXPECT_EQ(linesOf(next, "DTSTART"),
            std::vector<std::string>{"DTSTART;TZID=Europe/Berlin:20240405T090000"});
  EXPECT_EQ(linesOf(next, "DUE"),
            std::vector<std::string>{"DUE;TZID=Europe/Berlin:20240405T100000"});
  EXPECT_EQ(linesOf(next, "TRIGGER"),
            std::vector<std::string>{"TRIGGER;VALUE=DATE-TIME:20240405T064500Z"});
  EXPECT_TRUE(linesOf(next, "EXDATE").empty());
  ASSERT_EQ(linesOf(next, "RRULE").size(), 1u);
  EXPECT_TRUE(std::regex_search(linesOf(next, "RRULE")[0], std::regex("COUNT=2")))
      << linesOf(next, "RRULE")[0];
  const auto closed = todoLines(ics, "gym");
  EXPECT_TRUE(linesOf(closed, "RRULE").empty());
  EXPECT_EQ(linesOf(closed, "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
}

// Yearly rules by week number without a BYDAY, which libical's iterator cannot take (it crashes
// on these): the close is refused before it sees them, and the list stays as it was.
TEST_F(DesktopStore, ARuleLibicalCannotFollowIsRefusedAndNothingChanges) {
  d_.stop();
  d_.addList("weeks", "Weeks", "local-stub",
             calendar("BEGIN:VTODO\nUID:short-year\nSUMMARY:Short year\n"
                      "DTSTART;TZID=Europe/Berlin:20240101T090000\n"
                      "RRULE:FREQ=YEARLY;BYWEEKNO=-53\nEND:VTODO\n"
                      "BEGIN:VTODO\nUID:counted\nSUMMARY:Counted\n"
                      "DTSTART;TZID=Europe/Berlin:20240101T090000\n"
                      "RRULE:FREQ=YEARLY;BYWEEKNO=20,-53;COUNT=3\nEND:VTODO\n"
                      "BEGIN:VTODO\nUID:late\nSUMMARY:Late\n"
                      "DTSTART;TZID=Europe/Berlin:20280929T090000\n"
                      "RRULE:FREQ=YEARLY;BYWEEKNO=30,53\nEND:VTODO\n"));
  std::string why;
  ASSERT_TRUE(d_.start(why)) << why;
  const std::string before = d_.savedTasks("weeks");
  for (const std::string id : {"weeks/short-year", "weeks/counted", "weeks/late"}) {
    expectAnswer(run({"close", "--id", id}),
                 R"({"ok":false,"code":"failed","message":"The task repeats by a rule the )"
                 R"(helper cannot follow, so it was not closed."})",
                 1);
  }
  EXPECT_EQ(d_.savedTasks("weeks"), before);
  EXPECT_EQ(records(run({"open", "--lists", "weeks"}), "due").size(), 3u);
}

TEST_F(DesktopStore, RetriedCloseOfARepeatingTaskKeepsTheNextOccurrenceItFinds) {
  const std::string before = d_.savedTasks("chores");
  expectAnswer(run({"close", "--id", "chores/water"}), kChanged, 0);
  const std::string after = d_.savedTasks("chores");
  // A close that stopped after it had made the next occurrence: the series as it was beside it.
  d_.stop();
  const auto original = todoLines(before, "water");
  std::string ics = after;
  const auto begin = ics.find("UID:water");
  ASSERT_NE(begin, std::string::npos);
  const size_t start = ics.rfind("BEGIN:VTODO", begin);
  const size_t end = ics.find("END:VTODO", begin) + std::string("END:VTODO\r\n").size();
  std::string block;
  for (const std::string& line : original) block += line + "\r\n";
  ics.replace(start, end - start, block);
  { std::ofstream(d_.tasksFile("chores"), std::ios::binary | std::ios::trunc) << ics; }
  std::string why;
  ASSERT_TRUE(d_.start(why)) << why;
  expectAnswer(run({"close", "--id", "chores/water"}), kChanged, 0);
  const std::string retried = d_.savedTasks("chores");
  EXPECT_EQ(countSummaries(retried, "Water the plants"), 2);
  EXPECT_EQ(linesOf(todoLines(retried, "water"), "STATUS"),
            std::vector<std::string>{"STATUS:COMPLETED"});
  EXPECT_EQ(records(run({"open", "--lists", "chores"}), "due").size(), 4u);
}

// A series with changed occurrences (exceptions, VTODOs with RECURRENCE-ID): one before its start
// (from before the start was moved on), one for the occurrence a close completes (written as
// the instant, in UTC form), one for the next occurrence and one for a later one. And a series
// whose next occurrence the user completed ahead of time.
const std::string kPlants =
    "BEGIN:VTODO\nUID:water\nSUMMARY:Water\n"
    "DTSTART;TZID=Europe/Berlin:20240301T090000\nDUE;TZID=Europe/Berlin:20240301T100000\n"
    "RRULE:FREQ=DAILY;COUNT=6\nEND:VTODO\n"
    "BEGIN:VTODO\nUID:water\nRECURRENCE-ID;TZID=Europe/Berlin:20240229T090000\n"
    "SUMMARY:Water early\nSTATUS:COMPLETED\nCOMPLETED:20240229T080000Z\nEND:VTODO\n"
    "BEGIN:VTODO\nUID:water\nRECURRENCE-ID:20240301T080000Z\nSUMMARY:Water the ferns\n"
    "END:VTODO\n"
    "BEGIN:VTODO\nUID:water\nRECURRENCE-ID;TZID=Europe/Berlin:20240302T090000\n"
    "SUMMARY:Water the palms\nDUE;TZID=Europe/Berlin:20240302T180000\nEND:VTODO\n"
    "BEGIN:VTODO\nUID:water\nRECURRENCE-ID;TZID=Europe/Berlin:20240305T090000\n"
    "SUMMARY:Water the cacti\nEND:VTODO\n"
    "BEGIN:VTODO\nUID:feed\nSUMMARY:Feed the cat\nDUE;VALUE=DATE:20240301\n"
    "RRULE:FREQ=DAILY\nEND:VTODO\n"
    "BEGIN:VTODO\nUID:feed\nRECURRENCE-ID;VALUE=DATE:20240302\nSUMMARY:Fed early\n"
    "STATUS:COMPLETED\nCOMPLETED:20240301T200000Z\nEND:VTODO\n";

const std::string kPalms = "RECURRENCE-ID;TZID=Europe/Berlin:20240302T090000";
const std::string kCacti = "RECURRENCE-ID;TZID=Europe/Berlin:20240305T090000";
const std::string kEarly = "RECURRENCE-ID;TZID=Europe/Berlin:20240229T090000";
const std::string kFerns = "RECURRENCE-ID:20240301T080000Z";

class DesktopSeries : public DesktopStore {
 protected:
  void SetUp() override {
    DesktopStore::SetUp();
    if (HasFatalFailure()) return;
    d_.stop();
    d_.addList("plants", "Plants", "local-stub", calendar(kPlants));
    std::string why;
    ASSERT_TRUE(d_.start(why)) << why;
  }

  // The open tasks of the list, by title: their UIDs and dues.
  std::multimap<std::string, std::pair<std::string, std::string>> openTasks() {
    const ChildResult r = run({"open", "--lists", "plants"}, "Europe/Berlin");
    std::multimap<std::string, std::pair<std::string, std::string>> out;
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    if (r.exitStatus != 0) return out;
    const Json answer = Json::parse(r.out);
    for (const Json& record : answer["data"]) {
      const std::string id = record["id"];
      out.emplace(record["title"], std::pair(id.substr(std::string("plants/").size()),
                                             record["due"].get<std::string>()));
    }
    return out;
  }
};

// The exceptions for occurrences after the closed one go on with the next occurrence, under its
// UID; the closed task keeps those for its own occurrence (completed with it) and earlier ones.
TEST_F(DesktopSeries, AClosedSeriesHandsItsLaterExceptionsOn) {
  expectAnswer(run({"close", "--id", "plants/water"}), kChanged, 0);
  expectAnswer(run({"close", "--id", "plants/feed"}), kChanged, 0);
  // The next occurrences, the cat's after the one completed already; the plants' is shown as
  // the exception for it.
  const auto open = openTasks();
  ASSERT_EQ(open.size(), 2u);
  ASSERT_EQ(open.count("Water the palms"), 1u);
  ASSERT_EQ(open.count("Feed the cat"), 1u);
  EXPECT_EQ(open.find("Water the palms")->second.second, "2024-03-02");
  EXPECT_EQ(open.find("Feed the cat")->second.second, "2024-03-03");
  const std::string ics = d_.savedTasks("plants");

  const auto next = seriesTodos(ics, open.find("Water the palms")->second.first);
  EXPECT_EQ(exceptionIds(next), (std::vector<std::string>{kPalms, kCacti}));
  if (next.count(kPalms) != 0) {
    EXPECT_EQ(linesOf(next.at(kPalms), "SUMMARY"),
              std::vector<std::string>{"SUMMARY:Water the palms"});
    EXPECT_EQ(linesOf(next.at(kPalms), "DUE"),
              std::vector<std::string>{"DUE;TZID=Europe/Berlin:20240302T180000"});
  }
  if (next.count(kCacti) != 0) {
    EXPECT_EQ(linesOf(next.at(kCacti), "SUMMARY"),
              std::vector<std::string>{"SUMMARY:Water the cacti"});
  }
  const auto closed = seriesTodos(ics, "water");
  EXPECT_EQ(exceptionIds(closed), (std::vector<std::string>{kFerns, kEarly}));
  ASSERT_EQ(closed.count(""), 1u);
  EXPECT_TRUE(linesOf(closed.at(""), "RRULE").empty());
  EXPECT_EQ(linesOf(closed.at(""), "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
  if (closed.count(kFerns) != 0) {
    EXPECT_EQ(linesOf(closed.at(kFerns), "SUMMARY"),
              std::vector<std::string>{"SUMMARY:Water the ferns"});
    EXPECT_EQ(linesOf(closed.at(kFerns), "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
    EXPECT_EQ(linesOf(closed.at(kFerns), "COMPLETED"), linesOf(closed.at(""), "COMPLETED"));
  }
  if (closed.count(kEarly) != 0) {
    EXPECT_EQ(linesOf(closed.at(kEarly), "COMPLETED"),
              std::vector<std::string>{"COMPLETED:20240229T080000Z"});
  }

  // The cat's occurrence completed already, between the closed one and the next, stays with the
  // closed task, which repeats up to it.
  const auto cat = seriesTodos(ics, open.find("Feed the cat")->second.first);
  EXPECT_EQ(exceptionIds(cat), std::vector<std::string>{});
  const auto fed = seriesTodos(ics, "feed");
  EXPECT_EQ(exceptionIds(fed), std::vector<std::string>{"RECURRENCE-ID;VALUE=DATE:20240302"});
  if (fed.count("") != 0) {
    const auto rules = linesOf(fed.at(""), "RRULE");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_NE(rules[0].find("UNTIL=20240302"), std::string::npos) << rules[0];
  }

  // Reopened, the closed task's own occurrence is open again with it.
  expectAnswer(run({"reopen", "--id", "plants/water"}), kChanged, 0);
  const auto reopened = seriesTodos(d_.savedTasks("plants"), "water");
  ASSERT_EQ(reopened.count(kFerns), 1u);
  EXPECT_EQ(linesOf(reopened.at(kFerns), "STATUS"),
            std::vector<std::string>{"STATUS:NEEDS-ACTION"});
  EXPECT_TRUE(linesOf(reopened.at(kFerns), "COMPLETED").empty());
}

// A close that stopped after it had made the next occurrence and added one of its exceptions
// (which the user then changed): the close retried adds the exception the next occurrence lacks,
// keeps the one it has as it is, and takes both off the closed task.
TEST_F(DesktopSeries, ARetriedCloseAddsTheExceptionsTheNextOccurrenceLacks) {
  const std::string before = d_.savedTasks("plants");
  expectAnswer(run({"close", "--id", "plants/water"}), kChanged, 0);
  const auto first = openTasks();
  ASSERT_EQ(first.count("Water the palms"), 1u);
  const std::string next = first.find("Water the palms")->second.first;
  std::string ics = d_.savedTasks("plants");
  d_.stop();
  // The file's VTODOs as they were written, the series' own put back as they were before.
  std::string kept;
  std::string todos;
  for (size_t at = ics.find("BEGIN:VTODO"); at != std::string::npos;
       at = ics.find("BEGIN:VTODO", at)) {
    const size_t end = ics.find("END:VTODO", at) + std::string("END:VTODO\r\n").size();
    std::string block = ics.substr(at, end - at);
    ics.erase(at, end - at);
    const std::string unfolded = std::regex_replace(block, std::regex("\r\n[ \t]"), "");
    if (unfolded.find("\nUID:water\r") != std::string::npos) continue;
    if (unfolded.find("\nUID:" + next + "\r") != std::string::npos) {
      if (unfolded.find(kPalms) != std::string::npos) continue;
      block = std::regex_replace(block, std::regex("SUMMARY:Water the cacti"),
                                 "SUMMARY:Water the cacti less");
    }
    todos += block;
  }
  for (size_t at = before.find("BEGIN:VTODO"); at != std::string::npos;
       at = before.find("BEGIN:VTODO", at + 1)) {
    const size_t end = before.find("END:VTODO", at) + std::string("END:VTODO\r\n").size();
    const std::string block = before.substr(at, end - at);
    if (block.find("\nUID:water\r") != std::string::npos) todos += block;
  }
  ics.insert(ics.find("END:VCALENDAR"), todos);
  { std::ofstream(d_.tasksFile("plants"), std::ios::binary | std::ios::trunc) << ics; }
  std::string why;
  ASSERT_TRUE(d_.start(why)) << why;
  ASSERT_EQ(exceptionIds(seriesTodos(d_.savedTasks("plants"), "water")).size(), 4u);

  expectAnswer(run({"close", "--id", "plants/water"}), kChanged, 0);
  const auto open = openTasks();
  ASSERT_EQ(open.count("Water the palms"), 1u);
  EXPECT_EQ(open.find("Water the palms")->second, std::make_pair(next, std::string("2024-03-02")));
  const std::string retried = d_.savedTasks("plants");
  const auto series = seriesTodos(retried, next);
  EXPECT_EQ(exceptionIds(series), (std::vector<std::string>{kPalms, kCacti}));
  if (series.count(kCacti) != 0) {
    EXPECT_EQ(linesOf(series.at(kCacti), "SUMMARY"),
              std::vector<std::string>{"SUMMARY:Water the cacti less"});
  }
  if (series.count(kPalms) != 0) {
    EXPECT_EQ(linesOf(series.at(kPalms), "SUMMARY"),
              std::vector<std::string>{"SUMMARY:Water the palms"});
  }
  const auto closed = seriesTodos(retried, "water");
  EXPECT_EQ(exceptionIds(closed), (std::vector<std::string>{kFerns, kEarly}));
  ASSERT_EQ(closed.count(""), 1u);
  EXPECT_EQ(linesOf(closed.at(""), "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
}

// Repeating tasks whose current occurrence (at the task's DTSTART, or its DUE without one) has an
// exception of its own: the task is shown, and changed, as that exception, as the local store
// shows and changes the same series. Each is weekly, three times, from Sunday 24 March 2024 at
// 09:30 in Berlin (which changes from +01:00 to +02:00 on the 31st), with `own` in the task's
// VTODO and the exceptions `exceptions` ((RECURRENCE-ID line, the rest) each) after it.
std::string weekly(const std::string& uid, const std::string& own,
                   const std::vector<std::pair<std::string, std::string>>& exceptions) {
  std::string out = "BEGIN:VTODO\nUID:" + uid +
                    "\nSUMMARY:Water the plants\nDUE;TZID=Europe/Berlin:20240324T093000\n"
                    "RRULE:FREQ=WEEKLY;COUNT=3\n" +
                    own + "END:VTODO\n";
  for (const auto& [id, rest] : exceptions) {
    out += "BEGIN:VTODO\nUID:" + uid + "\n" + id + "\n" + rest + "END:VTODO\n";
  }
  return out;
}

std::string alarmAt(const std::string& utc) {
  return "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:Water\nTRIGGER;VALUE=DATE-TIME:" + utc +
         "\nEND:VALARM\n";
}

const std::string kMonday = "RECURRENCE-ID;TZID=Europe/Berlin:20240324T093000";
const std::string kSameInstant = "RECURRENCE-ID:20240324T083000Z";

// By UID: the current occurrence moved to Monday evening, retitled, with an alarm of its own
// (and the second retitled); exceptions for the second occurrence only, in each form of
// RECURRENCE-ID; the current one named by the same instant in UTC form; the current occurrence
// completed ahead of its task; and a task completed whose current occurrence is open again.
const std::vector<std::pair<std::string, std::string>> kGarden = {
    {"water", weekly("water", "STATUS:NEEDS-ACTION\n" + alarmAt("20240324T081500Z"),
                     {{kMonday,
                       "SUMMARY:Water the plants on Monday\n"
                       "DUE;TZID=Europe/Berlin:20240325T180000\n" +
                           alarmAt("20240325T164500Z")},
                      {"RECURRENCE-ID:20240331T073000Z", "SUMMARY:Water the plants twice\n"}})},
    {"other-zoned", weekly("other-zoned", "",
                           {{"RECURRENCE-ID;TZID=Europe/Berlin:20240331T093000",
                             "SUMMARY:Not this one\nDUE;VALUE=DATE:20240401\n"}})},
    {"other-utc", weekly("other-utc", "",
                         {{"RECURRENCE-ID:20240331T073000Z",
                           "SUMMARY:Not this one\nDUE;VALUE=DATE:20240401\n"}})},
    {"other-floating", weekly("other-floating", "",
                              {{"RECURRENCE-ID:20240331T093000",
                                "SUMMARY:Not this one\nDUE;VALUE=DATE:20240401\n"}})},
    {"other-date", weekly("other-date", "",
                          {{"RECURRENCE-ID;VALUE=DATE:20240324",
                            "SUMMARY:Not this one\nDUE;VALUE=DATE:20240401\n"}})},
    {"instant", weekly("instant", "", {{kSameInstant, "SUMMARY:This one\n"}})},
    {"done",
     weekly("done", "",
            {{kMonday, "SUMMARY:Watered early\nSTATUS:COMPLETED\nCOMPLETED:20240323T100000Z\n"}})},
    {"undone", weekly("undone", "STATUS:COMPLETED\nCOMPLETED:20240320T100000Z\n",
                      {{kMonday, "SUMMARY:Not watered after all\nSTATUS:NEEDS-ACTION\n"}})},
};

class DesktopOccurrence : public DesktopStore {
 protected:
  void SetUp() override {
    DesktopStore::SetUp();
    if (HasFatalFailure()) return;
    d_.stop();
    std::string todos;
    for (const auto& [uid, series] : kGarden) todos += series;
    d_.addList("garden", "Garden", "local-stub", calendar(todos));
    std::string why;
    ASSERT_TRUE(d_.start(why)) << why;
  }

  ChildResult runBerlin(const std::vector<std::string>& args) { return run(args, "Europe/Berlin"); }

  // The local store's answer to `args` for the same series, each in a file of its own in list
  // a/l, with its identifiers as the desktop's list "garden" would name them.
  std::string localAnswer(const std::vector<std::string>& args) {
    const fs::path base = d_.root() / "local";
    const fs::path list = base / "reminders" / "a" / "l";
    fs::create_directories(list);
    for (const auto& [uid, series] : kGarden) {
      std::ofstream(list / (uid + ".ics"), std::ios::binary | std::ios::trunc) << calendar(series);
    }
    const ChildResult r =
        runProgram(REMINDERS_HELPER_PATH, args,
                   {"XDG_DATA_HOME=" + base.string(), "TZ=Europe/Berlin", "LANG=C.UTF-8"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.err, "");
    std::string out = std::regex_replace(r.out, std::regex(R"("id":"a/l/)"), R"("id":"garden/)");
    return std::regex_replace(out, std::regex(R"("group":"a/l")"), R"("group":"garden")");
  }
};

TEST_F(DesktopOccurrence, ASeriesIsShownAsTheExceptionForItsCurrentOccurrence) {
  const std::vector<std::string> open{"open", "--lists", "garden"};
  const std::string openAnswer =
      R"({"ok":true,"data":[)"
      R"({"id":"garden/done","title":"Water the plants","group":"garden","due":"2024-03-31"},)"
      R"({"id":"garden/instant","title":"This one","group":"garden","due":"2024-03-24"},)"
      R"({"id":"garden/other-date","title":"Water the plants","group":"garden","due":"2024-03-24"},)"
      R"({"id":"garden/other-floating","title":"Water the plants","group":"garden","due":"2024-03-24"},)"
      R"({"id":"garden/other-utc","title":"Water the plants","group":"garden","due":"2024-03-24"},)"
      R"({"id":"garden/other-zoned","title":"Water the plants","group":"garden","due":"2024-03-24"},)"
      R"({"id":"garden/undone","title":"Not watered after all","group":"garden","due":"2024-03-24"},)"
      R"({"id":"garden/water","title":"Water the plants on Monday","group":"garden","due":"2024-03-25"}]})";
  expectAnswer(runBerlin(open), openAnswer, 0);
  const std::vector<std::string> completed{"completed", "--since", "2024-01-01T00:00:00Z",
                                           "--lists", "garden"};
  // The series whose current occurrence another program checked off is shown at its next one.
  const std::string completedAnswer = R"({"ok":true,"data":[]})";
  expectAnswer(runBerlin(completed), completedAnswer, 0);

  // The local store answers alike for the same series; `open` without --lists there.
  EXPECT_EQ(localAnswer({"open"}), openAnswer + "\n");
  EXPECT_EQ(localAnswer({"completed", "--since", "2024-01-01T00:00:00Z"}), completedAnswer + "\n");
}

// A series whose current occurrence another program checked off, on both stores: each shows it
// at its next occurrence, moves that one alone on forward, and on close completes it and shows
// the one after; the answers are the same step by step.
TEST_F(DesktopOccurrence, ACheckedOffOccurrenceIsPassedOverAlikeOnBothStores) {
  const fs::path base = d_.root() / "local-steps";
  const fs::path list = base / "reminders" / "a" / "l";
  fs::create_directories(list);
  for (const auto& [uid, series] : kGarden) {
    std::ofstream(list / (uid + ".ics"), std::ios::binary) << calendar(series);
  }
  const auto local = [&](std::vector<std::string> args) {
    for (std::string& a : args) a = std::regex_replace(a, std::regex("^garden/"), "a/l/");
    if (args[0] == "open" || args[0] == "completed") args.resize(args.size() - 2);
    const ChildResult r =
        runProgram(REMINDERS_HELPER_PATH, args,
                   {"XDG_DATA_HOME=" + base.string(), "TZ=Europe/Berlin", "LANG=C.UTF-8"});
    EXPECT_EQ(r.err, "");
    std::string out = std::regex_replace(r.out, std::regex(R"("id":"a/l/)"), R"("id":"garden/)");
    return std::regex_replace(out, std::regex(R"("group":"a/l")"), R"("group":"garden")");
  };
  const std::vector<std::string> open{"open", "--lists", "garden"};
  const std::vector<std::string> completed{"completed", "--since", "2024-01-01T00:00:00Z",
                                           "--lists", "garden"};
  // The two stores' closes in this test run a moment apart, each writing its own second: a
  // completion of this run (any year after the fixtures' 2024) is compared as such.
  const auto ofThisRun = [](const std::string& answer) {
    return std::regex_replace(answer, std::regex(R"re("completedAt":"20(2[5-9]|[3-9]\d)[^"]*")re"),
                              R"re("completedAt":"(this run)")re");
  };
  const auto both = [&](const std::vector<std::string>& args) {
    const std::string desktop = runBerlin(args).out;
    EXPECT_EQ(ofThisRun(local(args)), ofThisRun(desktop)) << args[0];
    return desktop;
  };
  EXPECT_NE(both(open).find(R"({"id":"garden/done","title":"Water the plants","group":"garden",)"
                            R"("due":"2024-03-31"})"),
            std::string::npos);
  EXPECT_EQ(both({"forward", "--id", "garden/done", "--due", "2024-04-02"}),
            std::string(kChanged) + "\n");
  EXPECT_NE(both(open).find(R"({"id":"garden/done","title":"Water the plants","group":"garden",)"
                            R"("due":"2024-04-02"})"),
            std::string::npos);
  EXPECT_EQ(both({"close", "--id", "garden/done"}), std::string(kChanged) + "\n");
  const std::string after = both(open);
  EXPECT_EQ(after.find(R"("id":"garden/done")"), std::string::npos) << after;
  EXPECT_NE(after.find(R"("title":"Water the plants","group":"garden","due":"2024-04-07"})"),
            std::string::npos)
      << after;
  const std::string done = both(completed);
  EXPECT_NE(done.find(R"({"id":"garden/done","title":"Water the plants")"), std::string::npos)
      << done;
}

// A task without a rule whose exception for its occurrence reopens it, where EDS's own test of
// the task's state alone would leave it out: it is open on both stores.
constexpr char kReopenedByItsException[] =
    "BEGIN:VTODO\nUID:lone\nSUMMARY:Lone\nDUE;VALUE=DATE:20240304\nSTATUS:COMPLETED\n"
    "COMPLETED:20240301T100000Z\nEND:VTODO\n"
    "BEGIN:VTODO\nUID:lone\nRECURRENCE-ID;VALUE=DATE:20240304\nSUMMARY:Not done after all\n"
    "STATUS:NEEDS-ACTION\nEND:VTODO\n";

class DesktopLone : public DesktopStore {
 protected:
  void SetUp() override {
    DesktopStore::SetUp();
    if (HasFatalFailure()) return;
    d_.stop();
    d_.addList("lone", "Lone", "local-stub", calendar(kReopenedByItsException));
    std::string why;
    ASSERT_TRUE(d_.start(why)) << why;
  }
};

TEST_F(DesktopLone, ATaskReopenedByItsExceptionIsOpenOnBothStores) {
  const std::string openAnswer =
      R"({"ok":true,"data":[{"id":"lone/lone","title":"Not done after all","group":"lone",)"
      R"("due":"2024-03-04"}]})";
  expectAnswer(run({"open", "--lists", "lone"}), openAnswer, 0);
  expectAnswer(run({"completed", "--since", "2024-01-01T00:00:00Z", "--lists", "lone"}),
               R"({"ok":true,"data":[]})", 0);
  const fs::path base = d_.root() / "local-lone";
  fs::create_directories(base / "reminders" / "a" / "l");
  std::ofstream(base / "reminders" / "a" / "l" / "lone.ics", std::ios::binary)
      << calendar(kReopenedByItsException);
  const ChildResult r = runProgram(REMINDERS_HELPER_PATH, {"open"},
                                   {"XDG_DATA_HOME=" + base.string(), "TZ=UTC", "LANG=C.UTF-8"});
  expectAnswer(r,
               R"({"ok":true,"data":[{"id":"a/l/lone","title":"Not done after all","group":"a/l",)"
               R"("due":"2024-03-04"}]})",
               0);
}

TEST_F(DesktopOccurrence, ForwardMovesTheCurrentOccurrenceAlone) {
  // Two days on: the exception's due and its own alarm move; the task's due, rule and alarm stay.
  expectAnswer(runBerlin({"forward", "--id", "garden/water", "--due", "2024-03-27"}), kChanged, 0);
  // An exception that showed the task's due gets one of its own.
  expectAnswer(runBerlin({"forward", "--id", "garden/instant", "--due", "2024-03-26"}), kChanged,
               0);
  const std::vector<std::string> open{"open", "--lists", "garden"};
  const auto dues = records(runBerlin(open), "due");
  const std::map<std::string, std::string> due(dues.begin(), dues.end());
  EXPECT_EQ(due.at("garden/water"), "2024-03-27");
  EXPECT_EQ(due.at("garden/instant"), "2024-03-26");
  std::string ics = d_.savedTasks("garden");
  auto water = seriesTodos(ics, "water");
  ASSERT_EQ(water.count(kMonday), 1u);
  ASSERT_EQ(water.count(""), 1u);
  EXPECT_EQ(linesOf(water.at(kMonday), "DUE"),
            std::vector<std::string>{"DUE;TZID=Europe/Berlin:20240327T180000"});
  EXPECT_EQ(linesOf(water.at(kMonday), "TRIGGER"),
            std::vector<std::string>{"TRIGGER;VALUE=DATE-TIME:20240327T164500Z"});
  EXPECT_EQ(linesOf(water.at(""), "DUE"),
            std::vector<std::string>{"DUE;TZID=Europe/Berlin:20240324T093000"});
  EXPECT_EQ(linesOf(water.at(""), "RRULE"), std::vector<std::string>{"RRULE:FREQ=WEEKLY;COUNT=3"});
  EXPECT_EQ(linesOf(water.at(""), "TRIGGER"),
            std::vector<std::string>{"TRIGGER;VALUE=DATE-TIME:20240324T081500Z"});
  const auto instant = seriesTodos(ics, "instant");
  ASSERT_EQ(instant.count(kSameInstant), 1u);
  ASSERT_EQ(instant.count(""), 1u);
  EXPECT_EQ(linesOf(instant.at(kSameInstant), "DUE"),
            std::vector<std::string>{"DUE;TZID=Europe/Berlin:20240326T093000"});
  EXPECT_EQ(linesOf(instant.at(""), "DUE"),
            std::vector<std::string>{"DUE;TZID=Europe/Berlin:20240324T093000"});

  // A close completes the moved occurrence, as `completed` shows it; the series goes on in the
  // next occurrence, which is shown as its own exception.
  expectAnswer(runBerlin({"close", "--id", "garden/water"}), kChanged, 0);
  const ChildResult done =
      runBerlin({"completed", "--since", "2024-01-01T00:00:00Z", "--lists", "garden"});
  ASSERT_EQ(done.exitStatus, 0) << done.out;
  std::map<std::string, std::string> closedTitles;
  const Json closed = Json::parse(done.out);
  for (const Json& r : closed["data"]) {
    closedTitles[r["id"].get<std::string>()] = r["title"].get<std::string>();
  }
  EXPECT_EQ(closedTitles["garden/water"], "Water the plants on Monday");
  ics = d_.savedTasks("garden");
  water = seriesTodos(ics, "water");
  ASSERT_EQ(water.count(kMonday), 1u);
  EXPECT_EQ(linesOf(water.at(kMonday), "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
  const ChildResult after = runBerlin(open);
  ASSERT_EQ(after.exitStatus, 0) << after.out;
  std::vector<std::pair<std::string, std::string>> next;
  const Json later = Json::parse(after.out);
  for (const Json& r : later["data"]) {
    if (r["title"] == "Water the plants twice") {
      next.emplace_back(r["id"].get<std::string>(), r["due"].get<std::string>());
    }
  }
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].second, "2024-03-31");
  EXPECT_EQ(due.count(next[0].first), 0u);

  // Reopened, it is open again as it was moved.
  expectAnswer(runBerlin({"reopen", "--id", "garden/water"}), kChanged, 0);
  const auto reopened = records(runBerlin(open), "due");
  std::map<std::string, std::string> reopenedDue(reopened.begin(), reopened.end());
  EXPECT_EQ(reopenedDue["garden/water"], "2024-03-27");
}

// `forward` keeps the due's TZID as written, and a start it pulls along keeps its own: a
// prefixed or Windows name stays that name, for which the list may hold its VTIMEZONE.
TEST_F(DesktopStore, ForwardKeepsTheZoneNamesAsWritten) {
  d_.stop();
  d_.addList(
      "zones", "Zones", "local-stub",
      calendar("BEGIN:VTODO\nUID:prefixed\nSUMMARY:Prefixed\n"
               "DTSTART;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20240311T100000\n"
               "DUE;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20240310T093000\n"
               "END:VTODO\n"
               "BEGIN:VTODO\nUID:windows\nSUMMARY:Windows\n"
               "DTSTART;TZID=Europe/Berlin:20240311T100000\n"
               "DUE;TZID=W. Europe Standard Time:20240310T093000\nEND:VTODO\n"));
  d_.addList("meetings", "Meetings", "local-stub",
             calendar("BEGIN:VTODO\nUID:review\nSUMMARY:Review\n"
                      "DUE;TZID=W. Europe Standard Time:20240310T093000\nEND:VTODO\n"));
  std::string why;
  ASSERT_TRUE(d_.start(why)) << why;
  // EDS saves a date whose TZID it has no VTIMEZONE for as UTC at the same wall time; a close
  // leaves the due as it was, with the zone's VTIMEZONE in the list.
  expectAnswer(run({"close", "--id", "meetings/review"}), kChanged, 0);
  const auto review = todoLines(d_.savedTasks("meetings"), "review");
  EXPECT_FALSE(linesOf(review, "COMPLETED").empty());
  EXPECT_EQ(linesOf(review, "DUE"),
            std::vector<std::string>{"DUE;TZID=W. Europe Standard Time:20240310T093000"});
  EXPECT_NE(d_.savedTasks("meetings").find("TZID:W. Europe Standard Time\r\n"), std::string::npos);
  struct Case {
    std::string uid, due, start;
  };
  const Case cases[] = {
      {"prefixed", "DUE;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20240308T093000",
       "DTSTART;TZID=/freeassociation.sourceforge.net/Europe/Berlin:20240308T093000"},
      {"windows", "DUE;TZID=W. Europe Standard Time:20240308T093000",
       "DTSTART;TZID=Europe/Berlin:20240308T093000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    expectAnswer(run({"forward", "--id", "zones/" + c.uid, "--due", "2024-03-08"}), kChanged, 0);
    const auto todo = todoLines(d_.savedTasks("zones"), c.uid);
    EXPECT_EQ(linesOf(todo, "DUE"), std::vector<std::string>{c.due});
    EXPECT_EQ(linesOf(todo, "DTSTART"), std::vector<std::string>{c.start});
    expectAnswer(
        run({"open", "--lists", "zones"}, "Asia/Tokyo"),
        c.uid == "prefixed"
            ? R"({"ok":true,"data":[{"id":"zones/prefixed","title":"Prefixed","group":"zones","due":"2024-03-08"},{"id":"zones/windows","title":"Windows","group":"zones","due":"2024-03-10"}]})"
            : R"({"ok":true,"data":[{"id":"zones/prefixed","title":"Prefixed","group":"zones","due":"2024-03-08"},{"id":"zones/windows","title":"Windows","group":"zones","due":"2024-03-08"}]})",
        0);
  }
}

// A due that names UTC by a TZID is no UTC-form due: its day is its day in UTC wherever the
// helper runs, and forward keeps it so, as it keeps Etc/UTC, GMT and Zulu, and as the local
// store does.
TEST_F(DesktopStore, ForwardKeepsADueInUtcByName) {
  d_.stop();
  d_.addList("utc", "UTC", "local-stub",
             calendar("BEGIN:VTODO\nUID:named\nSUMMARY:Named\n"
                      "DUE;TZID=UTC:20240310T013000\nEND:VTODO\n"
                      "BEGIN:VTODO\nUID:etc\nSUMMARY:Etc\n"
                      "DUE;TZID=Etc/UTC:20240310T013000\nEND:VTODO\n"));
  std::string why;
  ASSERT_TRUE(d_.start(why)) << why;
  for (const std::string uid : {"named", "etc"}) {
    SCOPED_TRACE(uid);
    expectAnswer(run({"forward", "--id", "utc/" + uid, "--due", "2024-03-11"}, "America/New_York"),
                 kChanged, 0);
  }
  for (const char* tz : {"America/New_York", "Europe/Berlin"}) {
    SCOPED_TRACE(tz);
    expectAnswer(
        run({"open", "--lists", "utc"}, tz),
        R"({"ok":true,"data":[{"id":"utc/etc","title":"Etc","group":"utc","due":"2024-03-11"},{"id":"utc/named","title":"Named","group":"utc","due":"2024-03-11"}]})",
        0);
  }
}

// A VTODO without UID: EDS gives it a UID of its own each time it loads the list (when no client
// held it open, every run), and writes it only with the list's next save; from then on the
// identifier stays.
TEST(DesktopNoUid, IsNamedByTheUidEdsWritesWithTheListsNextSave) {
  EdsDaemons d;
  d.addList("notes", "Notes", "local-stub",
            calendar("BEGIN:VTODO\nSUMMARY:No name\nEND:VTODO\n"
                     "BEGIN:VTODO\nUID:named\nSUMMARY:Named\nEND:VTODO\n"));
  std::string why;
  ASSERT_TRUE(d.start(why)) << why;
  const auto run = [&](const std::vector<std::string>& args) {
    return runProgram(REMINDERS_DESKTOP_HELPER_PATH, args, d.environment());
  };
  const auto unnamedId = [&] {
    std::string id;
    for (const auto& [taskId, due] : records(run({"open", "--lists", "notes"}), "due")) {
      if (taskId != "notes/named") id = taskId;
    }
    return id;
  };
  ASSERT_NE(unnamedId(), "");

  // Any save writes the list whole, with the UID EDS gave the task in that load.
  expectAnswer(run({"close", "--id", "notes/named"}), kChanged, 0);
  std::vector<std::string> unnamed;
  const std::string ics = d.savedTasks("notes");
  const size_t at = ics.find("SUMMARY:No name");
  ASSERT_NE(at, std::string::npos);
  const size_t begin = ics.rfind("BEGIN:VTODO", at);
  std::istringstream in(ics.substr(begin, ics.find("END:VTODO", at) - begin));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    unnamed.push_back(line);
  }
  ASSERT_EQ(linesOf(unnamed, "UID").size(), 1u);
  const std::string saved = unnamedId();
  EXPECT_EQ(saved, "notes/" + linesOf(unnamed, "UID")[0].substr(4));
  EXPECT_EQ(unnamedId(), saved);
  expectAnswer(run({"close", "--id", saved}), kChanged, 0);
}

// Lists EDS cannot open: one whose file is cut short, one whose backend is not installed. A
// question of all lists leaves them out, as the local store leaves out what it cannot read; one
// that names them fails as before.
TEST(DesktopBrokenLists, AreLeftOutOfTheQuestionsOfAllLists) {
  EdsDaemons d;
  d.addList("groceries", "Groceries", "local-stub",
            calendar("BEGIN:VTODO\nUID:milk\nSUMMARY:Milk\nEND:VTODO\n"
                     "BEGIN:VTODO\nUID:bread\nSUMMARY:Bread\nSTATUS:COMPLETED\n"
                     "COMPLETED:20240305T100000Z\nEND:VTODO\n"));
  const std::string whole = calendar("BEGIN:VTODO\nUID:cut\nSUMMARY:Cut short\nEND:VTODO\n");
  d.addList("cut", "Cut", "local-stub", whole.substr(0, whole.find("SUMMARY") + 4));
  d.addList("exchange", "Exchange", "local-stub", "", "[Task List]\nBackendName=ews\n");
  std::string why;
  ASSERT_TRUE(d.start(why)) << why;
  const auto run = [&](const std::vector<std::string>& args) {
    return runProgram(REMINDERS_DESKTOP_HELPER_PATH, args, d.environment());
  };
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    int exitStatus;
  };
  const Case cases[] = {
      {{"open"},
       R"({"ok":true,"data":[{"id":"groceries/milk","title":"Milk","group":"groceries","due":null}]})",
       0},
      {{"completed", "--since", "2024-01-01T00:00:00Z"},
       R"({"ok":true,"data":[{"id":"groceries/bread","title":"Bread","group":"groceries","completedAt":"2024-03-05T10:00:00.000Z"}]})",
       0},
      // Named, a list that cannot be opened fails the question, alone or beside a good one.
      {{"open", "--lists", "cut"},
       R"({"ok":false,"code":"failed","message":"The desktop's task store reported an error (e-client-error-quark 19)."})",
       1},
      {{"completed", "--since", "2024-01-01T00:00:00Z", "--lists", "groceries,exchange"},
       R"({"ok":false,"code":"failed","message":"The desktop's task store reported an error (g-io-error-quark 15)."})",
       1},
      // Listed, they cannot be changed.
      {{"lists"},
       R"({"ok":true,"data":[)"
       R"({"id":"cut","name":"Cut","account":"On This Computer","readOnly":1},)"
       R"({"id":"exchange","name":"Exchange","account":"On This Computer","readOnly":1},)"
       R"({"id":"groceries","name":"Groceries","account":"On This Computer","readOnly":0},)"
       R"({"id":"system-task-list","name":"Personal","account":"On This Computer","readOnly":0}]})",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    expectAnswer(run(c.args), c.answer, c.exitStatus);
  }
}

// Access, and a store that is not there or stops answering.
class DesktopAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.addList("groceries", "Groceries", "local-stub",
               calendar("BEGIN:VTODO\nUID:milk\nSUMMARY:Milk\nEND:VTODO\n"));
  }
  ChildResult run(const std::vector<std::string>& args) {
    return runProgram(REMINDERS_DESKTOP_HELPER_PATH, args, d_.environment());
  }
  void start(EdsDaemons::Level level) {
    std::string why;
    ASSERT_TRUE(d_.start(why, level)) << why;
  }
  EdsDaemons d_;
};

const std::string kRequestRefused = R"({"ok":true,"data":{"granted":false,"status":"denied"}})";

TEST_F(DesktopAccess, WithoutTheStoreOnTheBusAccessIsDenied) {
  struct Case {
    std::string what;
    std::vector<std::string> env;
  };
  std::vector<std::string> noBus;
  for (const std::string& e : d_.environment()) {
    if (e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) noBus.push_back(e);
  }
  std::vector<std::string> deadAddress = noBus;
  deadAddress.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" +
                        (d_.root() / "runtime" / "nothing").string());
  // Without an address GIO would look at $XDG_RUNTIME_DIR/bus, which is not there yet.
  for (const Case& c : {Case{"no bus address", noBus}, Case{"no bus there", deadAddress}}) {
    SCOPED_TRACE(c.what);
    expectAnswer(runProgram(REMINDERS_DESKTOP_HELPER_PATH, {"status"}, c.env), kStatusDeniedAnswer,
                 0);
    expectAnswer(runProgram(REMINDERS_DESKTOP_HELPER_PATH, {"request"}, c.env), kRequestRefused, 0);
    expectAnswer(runProgram(REMINDERS_DESKTOP_HELPER_PATH, {"lists"}, c.env),
                 reminders::testing::kDenied, 1);
  }
  // A bus, but not both of the store's services on it.
  for (const auto level : {EdsDaemons::Level::kBus, EdsDaemons::Level::kRegistry}) {
    start(level);
    SCOPED_TRACE(level == EdsDaemons::Level::kBus ? "bus alone" : "registry without factory");
    expectAnswer(run({"status"}), kStatusDeniedAnswer, 0);
    expectAnswer(run({"request"}), kRequestRefused, 0);
    expectAnswer(run({"open"}), reminders::testing::kDenied, 1);
    d_.stop();
  }
  // Both: a request finds access without asking anyone.
  start(EdsDaemons::Level::kAll);
  expectAnswer(run({"request"}), R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
  expectAnswer(run({"status"}), R"({"ok":true,"data":{"status":"authorized"}})", 0);
  d_.stopFactory();
  expectAnswer(run({"status"}), kStatusDeniedAnswer, 0);
  expectAnswer(run({"close", "--id", "groceries/milk"}), reminders::testing::kDenied, 1);
}

// Services the bus starts when first called count as there: a desktop's bus starts EDS so.
TEST_F(DesktopAccess, ServicesTheBusCanStartCountAsThere) {
  for (const char* name :
       {"org.gnome.evolution.dataserver.Sources5", "org.gnome.evolution.dataserver.Calendar8"}) {
    d_.addBusService(name, "/bin/false");
  }
  start(EdsDaemons::Level::kBus);
  expectAnswer(run({"status"}), R"({"ok":true,"data":{"status":"authorized"}})", 0);
}

// A daemon stopped with SIGSTOP answers nothing; the helper gives up at its bound, long before
// GDBus's own 25 to 50 s, and answers "timeout".
TEST_F(DesktopAccess, AStalledFactoryEndsInTimeout) {
  start(EdsDaemons::Level::kAll);
  d_.pauseFactory(true);
  expectAnswer(run({"close", "--id", "groceries/milk"}), kTimeout, 1);
  d_.pauseFactory(false);
}

TEST_F(DesktopAccess, AStalledQueryEndsInTimeout) {
  start(EdsDaemons::Level::kAll);
  d_.pauseFactory(true);
  expectAnswer(run({"open"}), kTimeout, 1);
  d_.pauseFactory(false);
}

TEST_F(DesktopAccess, AStalledRegistryEndsInTimeout) {
  start(EdsDaemons::Level::kAll);
  d_.pauseRegistry(true);
  expectAnswer(run({"lists"}), kTimeout, 1);
  d_.pauseRegistry(false);
}

// A bus daemon that accepts connections but answers nothing is a store that does not answer in
// time, as a stalled registry is, not one that is not there.
TEST_F(DesktopAccess, AStalledBusEndsInTimeout) {
  start(EdsDaemons::Level::kAll);
  d_.pauseBus(true);
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"request"}, {"open", "--lists", "groceries"}};
  std::vector<ChildResult> results(commands.size());
  std::vector<std::thread> helpers;
  for (size_t i = 0; i < commands.size(); ++i) {
    helpers.emplace_back([&, i] { results[i] = run(commands[i]); });
  }
  for (auto& h : helpers) h.join();
  d_.pauseBus(false);
  expectAnswer(results[0], kTimeout, 1);
  expectAnswer(
      results[1],
      R"({"ok":false,"code":"timeout","message":"No answer to the Reminders access request in time."})",
      1);
  expectAnswer(results[2], kTimeout, 1);
}

// The factory ends while helpers wait for it: each call fails at once, as a failure, never as
// an answer without the lists or the change.
TEST_F(DesktopAccess, AFactoryThatEndsMidRunIsAFailure) {
  start(EdsDaemons::Level::kAll);
  d_.pauseFactory(true);
  const std::vector<std::vector<std::string>> commands = {
      {"close", "--id", "groceries/milk"}, {"lists"}, {"open", "--lists", "groceries"}};
  std::vector<ChildResult> results(commands.size());
  std::vector<std::thread> helpers;
  for (size_t i = 0; i < commands.size(); ++i) {
    helpers.emplace_back([&, i] { results[i] = run(commands[i]); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  d_.killFactory();
  for (auto& h : helpers) h.join();
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i][0]);
    expectAnswer(
        results[i],
        R"({"ok":false,"code":"failed","message":"The desktop's task store is not running."})", 1);
  }
}

// The source of a list of alice's task calendar on a server at 127.0.0.1:`port`, read through
// EDS's backend `backend` (caldav, or webcal for the calendar's iCalendar file).
std::string remoteSource(const std::string& backend, int port) {
  return "[Task List]\nBackendName=" + backend +
         "\n\n[Authentication]\nHost=127.0.0.1\nPort=" + std::to_string(port) +
         "\nUser=alice\nMethod=none\n\n[Security]\nMethod=none\n\n"
         "[Offline]\nStaysSynchronized=true\n\n[WebDAV Backend]\nResourcePath=/alice/tasks/\n";
}

// Makes alice's task calendar on the server at 127.0.0.1:`port`: the HTTP status.
int makeTaskCalendar(int port) {
  return caldav::testing::httpRequest(
             port, "alice", "",
             {"MKCALENDAR",
              "/alice/tasks/",
              "<?xml version=\"1.0\"?><C:mkcalendar xmlns:D=\"DAV:\" "
              "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop>"
              "<C:supported-calendar-component-set><C:comp name=\"VTODO\"/>"
              "</C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>",
              {{"Content-Type", "application/xml"}}})
      .status;
}

// A CalDAV list served by a Radicale on 127.0.0.1: the helper's change reaches the server. The
// same calendar as a web list is read-only.
TEST(DesktopCalDav, ACloseReachesTheServer) {
  if (std::string(REMINDERS_RADICALE_PATH).empty()) GTEST_SKIP() << "radicale is not installed";
  EdsDaemons d;
  using caldav::testing::httpRequest;
  caldav::testing::Radicale server(d.root() / "server", REMINDERS_RADICALE_PATH, "alice", "");
  std::string why;
  ASSERT_TRUE(server.start(why)) << why;
  const int port = server.port();
  ASSERT_EQ(makeTaskCalendar(port), 201);
  ASSERT_EQ(httpRequest(port, "alice", "",
                        {"PUT",
                         "/alice/tasks/rent.ics",
                         calendar("BEGIN:VTODO\nUID:rent\nDTSTAMP:20240301T080000Z\n"
                                  "SUMMARY:Pay rent\nDUE;VALUE=DATE:20240310\nEND:VTODO\n"),
                         {{"Content-Type", "text/calendar"}}})
                .status,
            201);
  d.addList("remote", "Shared", "caldav-stub", "", remoteSource("caldav", port));
  // The same calendar as a web list (the server's iCalendar file of it), which EDS reads only.
  d.addList("feed", "Feed", "webcal-stub", "", remoteSource("webcal", port));
  ASSERT_TRUE(d.start(why)) << why;
  const auto run = [&](const std::vector<std::string>& args) {
    return runProgram(REMINDERS_DESKTOP_HELPER_PATH, args, d.environment());
  };

  expectAnswer(
      run({
          "lists",
      }),
      R"({"ok":true,"data":[{"id":"remote","name":"Shared","account":"CalDAV","readOnly":0},)"
      R"({"id":"feed","name":"Feed","account":"On The Web","readOnly":1},)"
      R"({"id":"system-task-list","name":"Personal","account":"On This Computer","readOnly":0}]})",
      0);
  // A remote list answers from the factory's copy of it, which the factory fills after it has
  // opened the list: the first answers may come before that.
  const std::string open =
      R"({"ok":true,"data":[{"id":"remote/rent","title":"Pay rent","group":"remote","due":"2024-03-10"}]})";
  ChildResult listed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    listed = run({"open", "--lists", "remote"});
    if (listed.out == open + "\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  expectAnswer(listed, open, 0);
  const std::string feed =
      R"({"ok":true,"data":[{"id":"feed/rent","title":"Pay rent","group":"feed","due":"2024-03-10"}]})";
  for (int attempt = 0; attempt < 100; ++attempt) {
    listed = run({"open", "--lists", "feed"});
    if (listed.out == feed + "\n") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  expectAnswer(listed, feed, 0);
  expectAnswer(run({"close", "--id", "feed/rent"}), kReadOnly, 1);

  expectAnswer(run({"close", "--id", "remote/rent"}), kChanged, 0);
  const auto held = httpRequest(port, "alice", "", {"GET", "/alice/tasks/rent.ics", "", {}});
  ASSERT_EQ(held.status, 200) << held.body;
  const auto rent = todoLines(held.body, "rent");
  EXPECT_EQ(linesOf(rent, "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
  EXPECT_EQ(linesOf(rent, "SUMMARY"), std::vector<std::string>{"SUMMARY:Pay rent"});

  // With the server gone the list still answers, from the factory's copy.
  server.stop();
  expectAnswer(run({"open", "--lists", "remote"}), R"({"ok":true,"data":[]})", 0);
  const auto done = records(
      run({"completed", "--since", "2024-01-01T00:00:00Z", "--lists", "remote"}), "completedAt");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].first, "remote/rent");
}

// A repeating task with exceptions on a CalDAV list (EDS's other way of keeping them, in its
// cache of the server's resources): the server ends with the next occurrence's resource holding
// the later exceptions, and the closed task's without them.
TEST(DesktopCalDav, AClosedSeriesHandsItsLaterExceptionsOnOnTheServer) {
  if (std::string(REMINDERS_RADICALE_PATH).empty()) GTEST_SKIP() << "radicale is not installed";
  EdsDaemons d;
  using caldav::testing::httpRequest;
  caldav::testing::Radicale server(d.root() / "server", REMINDERS_RADICALE_PATH, "alice", "");
  std::string why;
  ASSERT_TRUE(server.start(why)) << why;
  const int port = server.port();
  ASSERT_EQ(makeTaskCalendar(port), 201);
  // The watering series of kPlants, with a DTSTAMP in each VTODO as the server wants.
  const std::string water = kPlants.substr(0, kPlants.find("BEGIN:VTODO\nUID:feed"));
  ASSERT_EQ(httpRequest(port, "alice", "",
                        {"PUT",
                         "/alice/tasks/water.ics",
                         calendar(std::regex_replace(water, std::regex("UID:water\n"),
                                                     "UID:water\nDTSTAMP:20240301T080000Z\n")),
                         {{"Content-Type", "text/calendar"}}})
                .status,
            201);
  d.addList("remote", "Shared", "caldav-stub", "", remoteSource("caldav", port));
  ASSERT_TRUE(d.start(why)) << why;
  const auto run = [&](const std::vector<std::string>& args) {
    return runProgram(REMINDERS_DESKTOP_HELPER_PATH, args, d.environment("Europe/Berlin"));
  };
  // The factory's copy of the list is filled after it opened it.
  std::vector<std::pair<std::string, std::string>> open;
  for (int attempt = 0; attempt < 100 && open.empty(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    open = records(run({"open", "--lists", "remote"}), "due");
  }
  ASSERT_EQ(open,
            (std::vector<std::pair<std::string, std::string>>{{"remote/water", "2024-03-01"}}));

  expectAnswer(run({"close", "--id", "remote/water"}), kChanged, 0);
  open = records(run({"open", "--lists", "remote"}), "due");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].second, "2024-03-02");
  const std::string next = open[0].first.substr(std::string("remote/").size());
  const auto held =
      httpRequest(port, "alice", "", {"GET", "/alice/tasks/" + next + ".ics", "", {}});
  ASSERT_EQ(held.status, 200) << held.body;
  EXPECT_EQ(exceptionIds(seriesTodos(held.body, next)), (std::vector<std::string>{kPalms, kCacti}));
  const auto closed = httpRequest(port, "alice", "", {"GET", "/alice/tasks/water.ics", "", {}});
  ASSERT_EQ(closed.status, 200) << closed.body;
  const auto series = seriesTodos(closed.body, "water");
  EXPECT_EQ(exceptionIds(series), (std::vector<std::string>{kFerns, kEarly}));
  ASSERT_EQ(series.count(""), 1u);
  EXPECT_TRUE(linesOf(series.at(""), "RRULE").empty());
  EXPECT_EQ(linesOf(series.at(""), "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
  if (series.count(kFerns) != 0) {
    EXPECT_EQ(linesOf(series.at(kFerns), "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
  }
}

// A CalDAV list whose server cannot be reached (nothing listens on its port) still opens, from
// the factory's copy, rather than waiting for a connection that never comes.
TEST(DesktopCalDav, AListWhoseServerIsDownAnswersFromTheCopy) {
  EdsDaemons d;
  const int port = caldav::testing::freeLoopbackPort();
  ASSERT_NE(port, 0);
  d.addList("remote", "Shared", "caldav-stub", "", remoteSource("caldav", port));
  std::string why;
  ASSERT_TRUE(d.start(why)) << why;
  expectAnswer(
      runProgram(REMINDERS_DESKTOP_HELPER_PATH, {"open", "--lists", "remote"}, d.environment()),
      R"({"ok":true,"data":[]})", 0);
}

}  // namespace
}  // namespace reminders::eds::testing
