// KDE's helper on a CalDAV list: a DAV groupware resource of the private Akonadi over a Radicale
// on 127.0.0.1 that wants a password, which the resource takes from a kwalletd of the session's
// (KDE's resource asks KWallet alone for it). The real executable as its host runs it; what it
// changes is read back from the server's own storage.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "caldav/http_client.h"
#include "caldav/radicale.h"
#include "store/akonadi/akonadi_session.h"
#include "support/child_run.h"
#include "support/expect.h"
#include "support/text_files.h"
#include "support/todo_lines.h"

namespace reminders::akonadi::testing {
namespace {

namespace fs = std::filesystem;
using caldav::testing::httpRequest;
using reminders::testing::ChildResult;
using reminders::testing::expectAnswer;
using reminders::testing::hasLine;
using reminders::testing::kChanged;
using reminders::testing::kReadOnly;
using reminders::testing::readFile;
using reminders::testing::runProgram;
using Lines = std::vector<std::string>;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret";
constexpr const char* kTasks = "/alice/tasks/";
constexpr const char* kShared = "/alice/shared/";

// Radicale's rights: each user's own calendars, read and written, but for `shared`, read alone
// when `sharedReadOnly`.
std::string rights(bool sharedReadOnly) {
  std::string rules =
      "[root]\nuser: .+\ncollection:\npermissions: R\n"
      "[principal]\nuser: .+\ncollection: {user}\npermissions: RW\n";
  if (sharedReadOnly) rules += "[shared]\nuser: .+\ncollection: {user}/shared\npermissions: r\n";
  return rules + "[calendars]\nuser: .+\ncollection: {user}/[^/]+\npermissions: rw\n";
}

std::string makeCalendar(const std::string& name) {
  return "<?xml version=\"1.0\"?><C:mkcalendar xmlns:D=\"DAV:\" "
         "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop><D:displayname>" +
         name +
         "</D:displayname><C:supported-calendar-component-set><C:comp name=\"VTODO\"/>"
         "</C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>";
}

std::string calendar(const std::string& todo) {
  return std::regex_replace("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//reminders-helper tests//EN\n" +
                                todo + "END:VCALENDAR\n",
                            std::regex("\n"), "\r\n");
}

// The server's resources at the start, one VTODO each: open, completed, repeating daily in a
// zone.
const std::vector<std::pair<std::string, std::string>> kResources = {
    {"rent.ics",
     "BEGIN:VTODO\nUID:rent\nDTSTAMP:20240101T000000Z\nSUMMARY:Pay rent\n"
     "DUE;VALUE=DATE:20240310\nEND:VTODO\n"},
    {"filed.ics",
     "BEGIN:VTODO\nUID:filed\nDTSTAMP:20240101T000000Z\nSUMMARY:File taxes\nSTATUS:COMPLETED\n"
     "COMPLETED:20240301T100000Z\nEND:VTODO\n"},
    {"water.ics",
     "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water plants\n"
     "DTSTART;TZID=Europe/Berlin:20240301T090000\nDUE;TZID=Europe/Berlin:20240301T090000\n"
     "RRULE:FREQ=DAILY\nEND:VTODO\n"},
};

// The item id of the task with that title in an answer of `open` or `completed`.
std::string idOf(const ChildResult& r, const std::string& title) {
  const nlohmann::json answer = r.answer();
  for (const auto& record : answer["data"]) {
    if (record["title"] == title) return record["id"];
  }
  return "";
}

class KdeCalDav : public ::testing::Test {
 protected:
  void SetUp() override {
    if (*REMINDERS_AKONADI_CALDAV_MISSING != '\0') {
      GTEST_SKIP() << "not installed:" << REMINDERS_AKONADI_CALDAV_MISSING;
    }
    std::string why;
    ASSERT_TRUE(s_.start(why)) << why;
    server_.setRights(rights(false));
    ASSERT_TRUE(server_.start(why)) << why;
    ASSERT_EQ(request("MKCALENDAR", kTasks, makeCalendar("Chores")).status, 201);
    ASSERT_EQ(request("MKCALENDAR", kShared, makeCalendar("Shared")).status, 201);
    for (const auto& [name, todo] : kResources) ASSERT_TRUE(put(kTasks + name, todo)) << name;
    ASSERT_TRUE(put(std::string(kShared) + "plan.ics",
                    "BEGIN:VTODO\nUID:plan\nDTSTAMP:20240101T000000Z\nSUMMARY:Plan trip\n"
                    "END:VTODO\n"));
    server_.setRights(rights(true));
    ASSERT_TRUE(s_.startWallet(why)) << why;
    AkonadiSession::List list;
    ASSERT_TRUE(s_.addDavList("Work",
                              "http://127.0.0.1:" + std::to_string(server_.port()) + "/alice/",
                              kUser, kPassword, list, why))
        << why;
    resource_ = list.resource;
    const ChildResult lists = run({"lists"});
    const nlohmann::json answer = lists.answer();
    for (const auto& l : answer["data"]) (l["name"] == "Chores" ? chores_ : shared_) = l["id"];
    ASSERT_FALSE(chores_.empty() || shared_.empty()) << lists.out;
  }

  ChildResult run(const std::vector<std::string>& args) {
    return runProgram(REMINDERS_KDE_HELPER_PATH, args, s_.environment());
  }
  caldav::testing::HttpResponse request(const std::string& method, const std::string& path,
                                        const std::string& body = "",
                                        const std::string& password = kPassword) {
    return httpRequest(server_.port(), kUser, password,
                       {method, path, body, {{"Content-Type", "application/xml"}}});
  }
  // Whether the server stored the resource at `path` (made or replaced) holding `todo`.
  bool put(const std::string& path, const std::string& todo) {
    const int status =
        httpRequest(server_.port(), kUser, kPassword,
                    {"PUT", path, calendar(todo), {{"Content-Type", "text/calendar"}}})
            .status;
    return status == 201 || status == 204;
  }

  // Every VTODO the server stores in the calendar `name`, as its content lines (unfolded).
  std::vector<Lines> serverTodos(const std::string& name = "tasks") const {
    std::vector<Lines> todos;
    const fs::path folder =
        s_.root() / "server" / "collections" / "collection-root" / "alice" / name;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".ics") continue;
      std::istringstream in(
          std::regex_replace(readFile(entry.path()), std::regex("\r?\n[ \t]"), ""));
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "BEGIN:VTODO") todos.emplace_back();
        if (!todos.empty() && (todos.back().empty() || todos.back().back() != "END:VTODO")) {
          todos.back().push_back(line);
        }
      }
    }
    return todos;
  }
  // The server's VTODOs once `done` holds for them: the resource writes a change back a moment
  // after Akonadi's server stored it. Waits up to 20 s (on a loaded machine too).
  std::vector<Lines> awaitServer(const std::function<bool(const std::vector<Lines>&)>& done) const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<Lines> todos = serverTodos();
    while (!done(todos) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      todos = serverTodos();
    }
    return todos;
  }

  AkonadiSession s_;
  caldav::testing::Radicale server_{s_.root() / "server", REMINDERS_RADICALE_PATH, kUser,
                                    kPassword};
  std::string resource_;         // the DAV resource's identifier
  std::string chores_, shared_;  // its lists: the calendar Chores, and Shared, read-only
};

// The VTODO with that UID among the server's (empty when there is none).
Lines withUid(const std::vector<Lines>& todos, const std::string& uid) {
  for (const Lines& todo : todos) {
    if (hasLine(todo, "UID:" + uid)) return todo;
  }
  return {};
}

// The list, its tasks as the server holds them, and a change made on the server's side once the
// resource synchronized again.
TEST_F(KdeCalDav, ReadsTheServersTasks) {
  // The resource logged in: the server takes no other password.
  EXPECT_EQ(request("PROPFIND", kTasks, "", "wrong").status, 401);
  const std::string& c = chores_;
  // One account, two lists: a calendar the server grants only reading is read-only.
  expectAnswer(run({"lists"}),
               R"({"ok":true,"data":[{"id":")" + c +
                   R"(","name":"Chores","account":"Work","readOnly":0},{"id":")" + shared_ +
                   R"(","name":"Shared","account":"Work","readOnly":1}]})",
               0);
  const ChildResult plan = run({"open", "--lists", shared_});
  expectAnswer(plan,
               R"({"ok":true,"data":[{"id":")" + idOf(plan, "Plan trip") +
                   R"(","title":"Plan trip","group":")" + shared_ + R"(","due":null}]})",
               0);
  const ChildResult open = run({"open", "--lists", c});
  const std::string rent = idOf(open, "Pay rent"), water = idOf(open, "Water plants");
  ASSERT_FALSE(rent.empty() || water.empty()) << open.out;
  const auto record = [&](const std::string& id, const std::string& title, const std::string& due) {
    return R"({"id":")" + id + R"(","title":")" + title + R"(","group":")" + c + R"(","due":")" +
           due + R"("})";
  };
  const std::string rentRecord = record(rent, "Pay rent", "2024-03-10");
  const std::string waterRecord = record(water, "Water plants", "2024-03-01");
  expectAnswer(
      open,
      R"({"ok":true,"data":[)" +
          (rent < water ? rentRecord + "," + waterRecord : waterRecord + "," + rentRecord) + "]}",
      0);
  const ChildResult completed = run({"completed", "--since", "2024-01-01T00:00:00Z"});
  expectAnswer(completed,
               R"({"ok":true,"data":[{"id":")" + idOf(completed, "File taxes") +
                   R"(","title":"File taxes","group":")" + c +
                   R"(","completedAt":"2024-03-01T10:00:00.000Z"}]})",
               0);

  // Changed on the server: a title, a task added, one removed.
  ASSERT_TRUE(put(std::string(kTasks) + "rent.ics",
                  "BEGIN:VTODO\nUID:rent\nDTSTAMP:20240102T000000Z\nSUMMARY:Pay the rent\n"
                  "DUE;VALUE=DATE:20240310\nEND:VTODO\n"));
  ASSERT_TRUE(put(std::string(kTasks) + "call.ics",
                  "BEGIN:VTODO\nUID:call\nDTSTAMP:20240102T000000Z\nSUMMARY:Call mum\n"
                  "DUE;VALUE=DATE:20240311\nEND:VTODO\n"));
  EXPECT_EQ(request("DELETE", std::string(kTasks) + "filed.ics").status, 200);
  std::string why;
  ASSERT_TRUE(s_.sync(resource_, why)) << why;
  expectAnswer(run({"completed", "--since", "2024-01-01T00:00:00Z"}), R"({"ok":true,"data":[]})",
               0);
  const ChildResult synced = run({"open"});
  EXPECT_EQ(idOf(synced, "Pay the rent"), rent) << synced.out;
  EXPECT_EQ(idOf(synced, "Water plants"), water) << synced.out;
  const std::string call = idOf(synced, "Call mum");
  ASSERT_FALSE(call.empty()) << synced.out;
  EXPECT_EQ(call.substr(0, c.size() + 1), c + "/");
}

// close, reopen and forward reach the server; a repeating task closed goes on as a resource of
// its own for the next occurrence; the read-only list refuses a change.
TEST_F(KdeCalDav, ChangesReachTheServer) {
  const ChildResult open = run({"open"});
  const std::string rent = idOf(open, "Pay rent"), water = idOf(open, "Water plants"),
                    plan = idOf(open, "Plan trip");
  ASSERT_FALSE(rent.empty() || water.empty() || plan.empty()) << open.out;

  // Refused before anything is sent: Akonadi would take it, the server would not.
  expectAnswer(run({"close", "--id", plan}), kReadOnly, 1);
  EXPECT_EQ(idOf(run({"open", "--lists", shared_}), "Plan trip"), plan);

  expectAnswer(run({"close", "--id", rent}), kChanged, 0);
  auto todos = awaitServer(
      [](const std::vector<Lines>& t) { return hasLine(withUid(t, "rent"), "STATUS:COMPLETED"); });
  EXPECT_TRUE(hasLine(withUid(todos, "rent"), "STATUS:COMPLETED"))
      << ::testing::PrintToString(withUid(todos, "rent"));

  expectAnswer(run({"close", "--id", water}), kChanged, 0);
  const ChildResult after = run({"open", "--lists", chores_});
  const std::string next = idOf(after, "Water plants");
  ASSERT_FALSE(next.empty()) << after.out;
  EXPECT_NE(next, water);
  expectAnswer(after,
               R"({"ok":true,"data":[{"id":")" + next + R"(","title":"Water plants","group":")" +
                   chores_ + R"(","due":"2024-03-02"}]})",
               0);
  // The next occurrence, a VTODO of a UID of its own, goes on with the rule; the closed one is
  // done without it.
  const auto isNext = [](const Lines& todo) {
    return hasLine(todo, "DTSTART;TZID=Europe/Berlin:20240302T090000") &&
           !hasLine(todo, "UID:water");
  };
  todos = awaitServer([&](const std::vector<Lines>& t) {
    return std::any_of(t.begin(), t.end(), isNext) &&
           hasLine(withUid(t, "water"), "STATUS:COMPLETED");
  });
  const auto found = std::find_if(todos.begin(), todos.end(), isNext);
  ASSERT_NE(found, todos.end()) << ::testing::PrintToString(todos);
  EXPECT_TRUE(hasLine(*found, "RRULE:FREQ=DAILY")) << ::testing::PrintToString(*found);
  EXPECT_TRUE(hasLine(*found, "DUE;TZID=Europe/Berlin:20240302T090000"));
  EXPECT_TRUE(hasLine(*found, "SUMMARY:Water plants"));
  EXPECT_FALSE(hasLine(*found, "STATUS:COMPLETED"));
  // KCalendarCore's record of the occurrence a to-do stands at, which KDE's apps show as its
  // dates: the next occurrence's own start, not the closed one's.
  for (const std::string& line : *found) {
    if (line.rfind("X-KDE-LIBKCAL-DTRECURRENCE", 0) == 0) {
      EXPECT_EQ(line.substr(line.find(':') + 1), "20240302T090000") << line;
    }
  }
  const Lines closed = withUid(todos, "water");
  EXPECT_TRUE(hasLine(closed, "STATUS:COMPLETED")) << ::testing::PrintToString(closed);
  EXPECT_TRUE(hasLine(closed, "DUE;TZID=Europe/Berlin:20240301T090000"));
  EXPECT_FALSE(hasLine(closed, "RRULE:FREQ=DAILY"));
  const ChildResult completed = run({"completed", "--since", "2024-06-01T00:00:00Z"});
  EXPECT_EQ(idOf(completed, "Water plants"), water) << completed.out;

  // Changes one right after the other each reach the server: each starts from what the
  // resource made of the one before (a change sent with the server's old ETag is refused, and
  // the resource then keeps the server's version).
  expectAnswer(run({"reopen", "--id", rent}), kChanged, 0);
  for (const char* due : {"2024-04-01", "2024-04-02", "2024-04-03"}) {
    expectAnswer(run({"forward", "--id", rent, "--due", due}), kChanged, 0);
  }
  todos = awaitServer([](const std::vector<Lines>& t) {
    return hasLine(withUid(t, "rent"), "DUE;VALUE=DATE:20240403");
  });
  const Lines rentHeld = withUid(todos, "rent");
  EXPECT_TRUE(hasLine(rentHeld, "DUE;VALUE=DATE:20240403")) << ::testing::PrintToString(rentHeld);
  EXPECT_TRUE(hasLine(rentHeld, "STATUS:NEEDS-ACTION"));
  EXPECT_FALSE(hasLine(rentHeld, "STATUS:COMPLETED"));
  const ChildResult reopened = run({"open"});
  EXPECT_EQ(idOf(reopened, "Pay rent"), rent) << reopened.out;
}

// KDE's DAV resource sends an exception of a series to the server only along with its series'
// item; one added as an item of its own goes as a resource of its own, which the server refuses
// (Radicale: "Main component missing"). A change that needs one is refused, nothing changed,
// rather than answered as made and lost on the server; a close that hands no exception on goes.
TEST_F(KdeCalDav, AChangeNeedingANewExceptionIsRefused) {
  // Its later occurrence changed: a close would hand that exception on.
  const std::string water =
      "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water plants\n"
      "DTSTART;TZID=Europe/Berlin:20240301T090000\nDUE;TZID=Europe/Berlin:20240301T090000\n"
      "RRULE:FREQ=DAILY\nEND:VTODO\n"
      "BEGIN:VTODO\nUID:water\nDTSTAMP:20240101T000000Z\nSUMMARY:Water the ferns\n"
      "RECURRENCE-ID;TZID=Europe/Berlin:20240303T090000\n"
      "DTSTART;TZID=Europe/Berlin:20240303T090000\nDUE;TZID=Europe/Berlin:20240303T090000\n"
      "END:VTODO\n";
  // Its first occurrence checked off: it stands at the second, which has no exception.
  const std::string feed =
      "BEGIN:VTODO\nUID:feed\nDTSTAMP:20240101T000000Z\nSUMMARY:Feed the cat\n"
      "DUE:20240301T170000Z\nRRULE:FREQ=DAILY\nEND:VTODO\n"
      "BEGIN:VTODO\nUID:feed\nDTSTAMP:20240101T000000Z\nSUMMARY:Feed the cat\n"
      "RECURRENCE-ID:20240301T170000Z\nDUE:20240301T170000Z\nSTATUS:COMPLETED\n"
      "COMPLETED:20240301T180000Z\nEND:VTODO\n";
  ASSERT_TRUE(put(std::string(kTasks) + "water.ics", water));
  ASSERT_TRUE(put(std::string(kTasks) + "feed.ics", feed));
  std::string why;
  ASSERT_TRUE(s_.sync(resource_, why)) << why;
  const fs::path stored =
      s_.root() / "server" / "collections" / "collection-root" / "alice" / "tasks";
  const std::string waterHeld = readFile(stored / "water.ics");
  const ChildResult open = run({"open", "--lists", chores_});
  const std::string waterId = idOf(open, "Water plants"), feedId = idOf(open, "Feed the cat");
  ASSERT_FALSE(waterId.empty() || feedId.empty()) << open.out;

  const std::string refused =
      R"({"ok":false,"code":"failed","message":"KDE's CalDAV resource cannot send a change of one )"
      R"(occurrence of a repeating task to the server."})";
  expectAnswer(run({"close", "--id", waterId}), refused, 1);
  expectAnswer(run({"forward", "--id", feedId, "--due", "2024-04-01"}), refused, 1);
  expectAnswer(run({"open", "--lists", chores_}), open.out.substr(0, open.out.size() - 1), 0);

  // A close that hands no exception on: the checked-off one stays with the closed task.
  expectAnswer(run({"close", "--id", feedId}), kChanged, 0);
  const auto todos = awaitServer([](const std::vector<Lines>& t) {
    return std::any_of(t.begin(), t.end(), [](const Lines& todo) {
      return hasLine(todo, "DUE:20240303T170000Z") && hasLine(todo, "SUMMARY:Feed the cat");
    });
  });
  EXPECT_TRUE(std::any_of(todos.begin(), todos.end(), [](const Lines& todo) {
    return hasLine(todo, "DUE:20240303T170000Z") && hasLine(todo, "RRULE:FREQ=DAILY");
  })) << ::testing::PrintToString(todos);
  // Nothing of the refused changes reached the server.
  EXPECT_EQ(readFile(stored / "water.ics"), waterHeld);
}

// KCalendarCore writes the RECURRENCE-ID of an exception of a series of days as a floating
// midnight (RECURRENCE-ID:20240301T000000) into Akonadi's payloads: it still names that day, so
// a first day checked off elsewhere leaves the task at its second, and a close goes on from
// there.
TEST_F(KdeCalDav, AnExceptionOfASeriesOfDaysNamesItsDay) {
  ASSERT_TRUE(put(std::string(kTasks) + "feed.ics",
                  "BEGIN:VTODO\nUID:feed\nDTSTAMP:20240101T000000Z\nSUMMARY:Feed the cat\n"
                  "DUE;VALUE=DATE:20240301\nRRULE:FREQ=DAILY\nEND:VTODO\n"
                  "BEGIN:VTODO\nUID:feed\nDTSTAMP:20240101T000000Z\nSUMMARY:Feed the cat\n"
                  "RECURRENCE-ID;VALUE=DATE:20240301\nDUE;VALUE=DATE:20240301\n"
                  "STATUS:COMPLETED\nCOMPLETED:20240301T100000Z\nEND:VTODO\n"));
  std::string why;
  ASSERT_TRUE(s_.sync(resource_, why)) << why;
  const ChildResult open = run({"open", "--lists", chores_});
  const std::string feed = idOf(open, "Feed the cat");
  ASSERT_FALSE(feed.empty()) << open.out;
  const auto dueOf = [](const ChildResult& r, const std::string& title) {
    const nlohmann::json answer = r.answer();
    for (const auto& record : answer["data"]) {
      if (record["title"] == title) return record["due"].get<std::string>();
    }
    return std::string();
  };
  EXPECT_EQ(dueOf(open, "Feed the cat"), "2024-03-02") << open.out;

  expectAnswer(run({"close", "--id", feed}), kChanged, 0);
  const ChildResult after = run({"open", "--lists", chores_});
  EXPECT_EQ(dueOf(after, "Feed the cat"), "2024-03-03") << after.out;
  EXPECT_NE(idOf(after, "Feed the cat"), feed);
}

}  // namespace
}  // namespace reminders::akonadi::testing
