// The desktop helper as its host runs it, against evolution-data-server's own daemons on a
// private bus: the real executable, its answer line, its exit status, nothing on standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "eds/eds_daemons.h"
#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::eds::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::ChildResult;
using reminders::testing::expectAnswer;
using reminders::testing::runProgram;
using Json = nlohmann::json;

const std::string kChanged = R"({"ok":true,"data":{"ok":true})";
const std::string kNotFound =
    R"({"ok":false,"code":"not-found","message":"That reminder is no longer in Reminders."})";
const std::string kReadOnly =
    R"({"ok":false,"code":"read-only","message":"That Reminders list cannot be changed."})";
const std::string kTimeout =
    R"({"ok":false,"code":"timeout","message":"Reminders did not answer in time."})";

std::string calendar(const std::string& todos) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//reminders-helper tests//EN\r\n" +
         std::regex_replace(todos, std::regex("\n"), "\r\n") + "END:VCALENDAR\r\n";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The seeded store: two lists of the computer's own account (one read-only), one of another
// account, and the built-in list, disabled, with a task of its own.
class DesktopStore : public ::testing::Test {
 protected:
  // All sources and calendars are handed over before `d_.start`, which comes last. A fatal failure
  // here makes gtest skip the test body, so no case runs against a store that did not come up.
  void SetUp() override {
    // Milk is open with a due day and Bread is completed. The third UID holds a slash, a percent
    // sign and a space to exercise the escaping of ids. Dropped is cancelled yet has a COMPLETED
    // time later than the `--since` values used below, so its absence from those answers comes
    // from its status, not from its time.
    d_.addList("groceries", "Groceries", "local-stub",
               calendar("BEGIN:VTODO\nUID:milk\nSUMMARY:Milk\nDUE;VALUE=DATE:20240310\nEND:VTODO\n"
                        "BEGIN:VTODO\nUID:bread\nSUMMARY:Bread\nSTATUS:COMPLETED\n"
                        "COMPLETED:20240305T100000Z\nEND:VTODO\n"
                        "BEGIN:VTODO\nUID:a/b%c d\nSUMMARY:Odd name\nEND:VTODO\n"
                        "BEGIN:VTODO\nUID:gone\nSUMMARY:Dropped\nSTATUS:CANCELLED\n"
                        "COMPLETED:20240306T100000Z\nEND:VTODO\n"));
    // The empty Parent makes this a source of its own, and its DisplayName is what the `lists`
    // answer gives as the account of Reports.
    d_.addSource("work-account", "[Data Source]\nDisplayName=Work\nEnabled=true\nParent=\n");
    // 23:30 UTC on 9 March is 00:30 on 10 March in Berlin, so the expected due day differs between
    // the two zones the cases use.
    d_.addList("reports", "Reports", "work-account",
               calendar("BEGIN:VTODO\nUID:report\nSUMMARY:Quarterly report\n"
                        "DUE:20240309T233000Z\nEND:VTODO\n"));
    const fs::path frozen = d_.root() / "frozen.ics";
    {
      // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
      // and closed before the daemons start.
      std::ofstream(frozen, std::ios::binary)
          << calendar("BEGIN:VTODO\nUID:locked\nSUMMARY:Locked\nEND:VTODO\n");
    }
    // The calendar argument is empty because the tasks come from the CustomFile named in the
    // source text. Writable=false is what the `lists` answer shows as "readOnly":1.
    d_.addList("frozen", "Frozen", "local-stub", "",
               "[Task List]\nBackendName=local\n\n[Local Backend]\nCustomFile=file://" + frozen.string() +
                   "\nWritable=false\n");
    d_.addList("system-task-list", "Personal", "local-stub",
               calendar("BEGIN:VTODO\nUID:hidden\nSUMMARY:Hidden\nEND:VTODO\n"));
    // Same id as the list added just above, now with Enabled=false. Its task stays in the
    // calendar, so the cases can tell a disabled list from an empty one.
    d_.addSource("system-task-list",
                 "[Data Source]\nDisplayName=Personal\nEnabled=false\nParent=local-stub\n\n"
                 "[Task List]\nBackendName=local\n");
    std::string why;
    ASSERT_TRUE(d_.start(why)) << why;
  }

  // The zone is passed in the helper's environment, and UTC by default keeps the expected days
  // independent of the machine's own zone.
  ChildResult run(const std::vector<std::string>& args, const std::string& tz = "UTC") {
    return runProgram(REMINDERS_DESKTOP_HELPER_PATH, args, d_.environment(tz));
  }

  // gtest builds a new fixture object for each test, so each TEST_F seeds and starts its own
  // store.
  EdsDaemons d_;
};

TEST_F(DesktopStore, ReadCommandsAnswerFromTheDaemons) {
  struct Case {
    std::vector<std::string> args;
    std::string tz;
    std::string answer;
  };
  // Answers are compared byte for byte, order included: Milk is seeded first but expected after
  // "Odd name". An id is the list id, a slash and the UID with its own special characters escaped,
  // so "a/b%c d" becomes "a%2Fb%25c%20d" and the first slash still divides the two. In `--lists`,
  // blanks are trimmed, an unknown id adds nothing and a repeated one counts once. `--since` is
  // inclusive: 10:00:00 finds Bread, one millisecond later does not, and 11:00+01:00 is the same
  // instant as 10:00Z.
  const Case cases[] = {
      {{"status"}, "UTC", R"({"ok":true,"data":{"status":"authorized"}})"},
      {{"lists"},
       "UTC",
       R"({"ok":true,"data":[)"
       R"({"id":"frozen","name":"Frozen","account":"On This Computer","readOnly":1},)"
       R"({"id":"groceries","name":"Groceries","account":"On This Computer","readOnly":0},)"
       R"({"id":"reports","name":"Reports","account":"Work","readOnly":0}]})"},
      {{"open"},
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
       R"({"ok":true,"data":[{"id":"groceries/bread","title":"Bread","group":"groceries","completedAt":"2024-03-05T10:00:00.000Z"}]})"},
      {{"completed", "--since", "2024-03-05T10:00:00.001Z"}, "UTC", R"({"ok":true,"data":[]})"},
      {{"completed", "--since", "2024-03-05T11:00:00+01:00", "--lists", "groceries"},
       "UTC",
       R"({"ok":true,"data":[{"id":"groceries/bread","title":"Bread","group":"groceries","completedAt":"2024-03-05T10:00:00.000Z"}]})"},
  };
  for (const Case& c : cases) {
    // The third argument is the option's value, as in "open reports"; one-word commands have none,
    // hence the size check before indexing.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : ""));
    expectAnswer(run(c.args, c.tz), c.answer, 0);
  }
}

}  // namespace
}  // namespace reminders::eds::testing
