// The built helper and todoman, an iCalendar task manager, working on the same list folders:
// what todoman writes the helper reads right, and todoman still reads right what the helper
// changed. Todoman is seen through its --porcelain JSON, the helper as its host sees it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "../store_fixture.h"
#include "support/child_run.h"
#include "support/expect.h"
#include "support/text_files.h"
#include "support/utc.h"

namespace reminders::vdir::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::ChildResult;
using reminders::testing::expectAnswer;
using reminders::testing::kChanged;
using reminders::testing::runProgram;
using Json = nlohmann::json;

const std::string kList = "acct/tasks";

using reminders::testing::isoMillis;
using reminders::testing::utcSeconds;

// The current second of the clock the helper stamps COMPLETED from. Not time(): it reads the
// kernel's copy of that clock as of the last tick, which can still show the second before the
// one the helper wrote when read just after the helper's run.
std::int64_t nowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(wallNow()).time_since_epoch().count();
}

// The clock rounded up to its second, as a close writes COMPLETED: the latest completion a close
// that ended by now can have written.
std::int64_t nowSecondsRoundedUp() {
  return std::chrono::ceil<std::chrono::seconds>(wallNow()).time_since_epoch().count();
}

std::string record(const std::string& id, const std::string& title, const std::string& last) {
  return R"({"id":")" + id + R"(","title":")" + title + R"(","group":")" + kList + "\"," + last +
         "}";
}
std::string openRecord(const std::string& id, const std::string& title, const char* due) {
  return record(id, title, due ? std::string(R"("due":")") + due + "\"" : R"("due":null)");
}
std::string completedRecord(const std::string& id, const std::string& title, std::int64_t at) {
  return record(id, title, R"("completedAt":")" + isoMillis(at) + "\"");
}
std::string dataLine(std::vector<std::pair<std::string, std::string>> idAndRecord) {
  std::sort(idAndRecord.begin(), idAndRecord.end());
  std::string line = R"({"ok":true,"data":[)";
  for (size_t k = 0; k < idAndRecord.size(); ++k) {
    if (k > 0) line += ",";
    line += idAndRecord[k].second;
  }
  return line + "]}";
}

class Peer : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    write("acct/displayname", "Personal\n");
    write("acct/tasks/displayname", "Tasks\n");
    const fs::path config = base_ / "config" / "todoman" / "config.py";
    fs::create_directories(config.parent_path());
    std::FILE* f = std::fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "path = \"%s/*/*\"\ndate_format = \"%%Y-%%m-%%d\"\ntime_format = \"%%H:%%M\"\n"
                 "default_due = 0\ncache_path = \"%s/cache/todoman.sqlite3\"\n",
                 root_.c_str(), base_.c_str());
    std::fclose(f);
  }

  // Both programs see only the test's folder: its store, its configuration, its cache, a fixed
  // zone and a UTF-8 locale.
  std::vector<std::string> environment() const {
    const std::string base = base_.string();
    return {"HOME=" + base,
            "XDG_DATA_HOME=" + base,
            "XDG_CONFIG_HOME=" + base + "/config",
            "XDG_CACHE_HOME=" + base + "/cache",
            "TZ=Europe/Berlin",
            "LANG=C.UTF-8",
            "PATH=/usr/bin:/bin"};
  }

  // Runs a program with `input` as its standard input (never a terminal, so todoman does not
  // wait for one).
  ChildResult exec(const char* program, const std::vector<std::string>& args,
                   const std::string& input = "") const {
    return runProgram(program, args, environment(), input);
  }

  ChildResult helper(const std::vector<std::string>& args) const {
    return exec(REMINDERS_HELPER_PATH, args);
  }

  // Runs todoman and expects it to succeed quietly.
  std::string todoman(const std::vector<std::string>& args, const std::string& input = "") const {
    const ChildResult r = exec(REMINDERS_TODOMAN_PATH, args, input);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }

  // Makes a task in the list with todoman.
  void todomanNew(const std::vector<std::string>& args, const std::string& description = "") {
    std::vector<std::string> all{"new", "--list", "Tasks"};
    all.insert(all.end(), args.begin(), args.end());
    todoman(all, description);
  }

  // Todoman's view of the task with this summary, completed or not.
  Json task(const std::string& summary) const {
    const Json all = Json::parse(todoman({"--porcelain", "list", "--status", "ANY"}));
    Json found;
    for (const Json& t : all) {
      if (t["summary"] == summary) {
        EXPECT_TRUE(found.is_null()) << "two tasks named " << summary;
        found = t;
      }
    }
    EXPECT_FALSE(found.is_null()) << "todoman does not list " << summary;
    return found;
  }

  // The summaries todoman lists with these filters.
  std::vector<std::string> listed(std::vector<std::string> filters = {}) const {
    filters.insert(filters.begin(), {"--porcelain", "list"});
    std::vector<std::string> out;
    for (const Json& t : Json::parse(todoman(filters))) out.push_back(t["summary"]);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The file of the item with this summary, and its identifier for the helper.
  fs::path fileOf(const std::string& summary) const {
    fs::path found;
    for (const auto& e : fs::directory_iterator(path(kList))) {
      if (e.path().extension() != ".ics") continue;
      const std::string content = read(kList + "/" + e.path().filename().string());
      if (content.find("SUMMARY:" + summary + "\r\n") != std::string::npos) {
        EXPECT_TRUE(found.empty()) << "two files for " << summary;
        found = e.path();
      }
    }
    EXPECT_FALSE(found.empty()) << "no file for " << summary;
    return found;
  }
  std::string idOf(const std::string& summary) const {
    return kList + "/" + fileOf(summary).stem().string();
  }

  // The content line of a property in the item's file.
  std::string line(const std::string& summary, const std::string& name) const {
    const std::string content = read(kList + "/" + fileOf(summary).filename().string());
    const size_t at = content.find("\n" + name);
    if (at == std::string::npos) return "";
    std::string found = content.substr(at + 1, content.find('\n', at + 1) - at - 1);
    if (found.ends_with('\r')) found.pop_back();
    return found;
  }

  // Todoman's view of the task is `before` with only these fields changed (its short id may
  // change with every edit of the file).
  void expectTaskChanged(const std::string& summary, Json before, const Json& changes) const {
    Json after = task(summary);
    before.erase("id");
    after.erase("id");
    before.update(changes);
    EXPECT_EQ(after, before);
  }
};

TEST_F(Peer, TodomanTasksAreReadByTheHelper) {
  todomanNew({"--due", "2024-03-10", "Pay rent"});
  todomanNew({"--due", "2024-03-10 09:30", "--priority", "high", "Call the bank"});
  todomanNew({"--due", "2024-03-10 23:30", "Late call"});
  todomanNew({"--read-description", "--location", "Home", "Read notes"}, "First\nSecond\n");
  EXPECT_EQ(task("Call the bank")["list"], "Tasks");

  expectAnswer(helper({"lists"}),
               R"({"ok":true,"data":[)"
               R"({"id":"acct/tasks","name":"Tasks","account":"Personal","readOnly":0}]})",
               0);
  expectAnswer(
      helper({"open"}),
      dataLine({
          {idOf("Pay rent"), openRecord(idOf("Pay rent"), "Pay rent", "2024-03-10")},
          {idOf("Call the bank"), openRecord(idOf("Call the bank"), "Call the bank", "2024-03-10")},
          {idOf("Late call"), openRecord(idOf("Late call"), "Late call", "2024-03-10")},
          {idOf("Read notes"), openRecord(idOf("Read notes"), "Read notes", nullptr)},
      }),
      0);
  expectAnswer(helper({"completed", "--since", "2000-01-01T00:00:00Z"}), R"({"ok":true,"data":[]})",
               0);
}

TEST_F(Peer, CloseAndReopenAreSeenByTodoman) {
  todomanNew({"--due", "2024-03-10 09:30", "--priority", "high", "Call the bank"},
             "Ask about the fee\n");
  todomanNew({"--due", "2024-03-11", "Pay rent"});
  const Json before = task("Call the bank");
  const std::string id = idOf("Call the bank");
  const std::string uid = line("Call the bank", "UID:");
  ASSERT_NE(uid, "");

  const std::int64_t from = nowSeconds();
  expectAnswer(helper({"close", "--id", id}), kChanged, 0);
  const std::int64_t to = nowSecondsRoundedUp();
  const Json closed = task("Call the bank");
  ASSERT_TRUE(closed["completed_at"].is_number()) << closed;
  const std::int64_t at = closed["completed_at"];
  EXPECT_GE(at, from);
  EXPECT_LE(at, to);
  expectTaskChanged("Call the bank", before,
                    {{"completed", true}, {"completed_at", at}, {"percent", 100}});
  EXPECT_EQ(listed(), std::vector<std::string>{"Pay rent"});
  EXPECT_EQ(line("Call the bank", "UID:"), uid);
  expectAnswer(helper({"completed", "--since", isoMillis(from)}),
               dataLine({{id, completedRecord(id, "Call the bank", at)}}), 0);

  expectAnswer(helper({"reopen", "--id", id}), kChanged, 0);
  expectTaskChanged("Call the bank", before, Json::object());
  EXPECT_EQ(listed(), (std::vector<std::string>{"Call the bank", "Pay rent"}));
  expectAnswer(helper({"completed", "--since", isoMillis(from)}), R"({"ok":true,"data":[]})", 0);

  // Todoman goes on working on the file the helper rewrote.
  todoman({"done", std::to_string(task("Call the bank")["id"].get<int>())});
  EXPECT_EQ(task("Call the bank")["completed"], true);
  EXPECT_EQ(listed(), std::vector<std::string>{"Pay rent"});
}

TEST_F(Peer, TodomanDoneIsReadByTheHelper) {
  todomanNew({"--due", "2024-03-10 09:30", "Call the bank"});
  todomanNew({"--due", "2024-03-11", "Pay rent"});
  const std::string id = idOf("Call the bank");
  const std::int64_t from = nowSeconds();
  todoman({"done", std::to_string(task("Call the bank")["id"].get<int>())});
  const Json done = task("Call the bank");
  ASSERT_TRUE(done["completed_at"].is_number()) << done;
  const std::int64_t at = done["completed_at"];
  EXPECT_GE(at, from);

  expectAnswer(helper({"completed", "--since", isoMillis(from)}),
               dataLine({{id, completedRecord(id, "Call the bank", at)}}), 0);
  expectAnswer(helper({"completed", "--since", isoMillis(at + 1)}), R"({"ok":true,"data":[]})", 0);
  expectAnswer(
      helper({"open"}),
      dataLine({{idOf("Pay rent"), openRecord(idOf("Pay rent"), "Pay rent", "2024-03-11")}}), 0);
}

TEST_F(Peer, TodomanEditsOfAFileTheHelperChangedAreReadByTheHelper) {
  todomanNew({"--due", "2024-03-10 09:30", "Call the bank"});
  const std::string id = idOf("Call the bank");
  expectAnswer(helper({"forward", "--id", id, "--due", "2024-03-12"}), kChanged, 0);
  todoman({"edit", std::to_string(task("Call the bank")["id"].get<int>()), "--due",
           "2024-05-01 10:00"});
  EXPECT_EQ(task("Call the bank")["due"], utcSeconds(2024, 5, 1, 8, 0));
  expectAnswer(helper({"open"}), dataLine({{id, openRecord(id, "Call the bank", "2024-05-01")}}),
               0);
}

// A task todoman made, forwarded by the helper: the due todoman then shows, every other field
// todoman reports unchanged, and the UID line kept.
struct ForwardCase {
  const char* name;
  std::vector<std::string> newArgs;  // todoman new, before the summary
  std::string dueDay;                // --due of forward
  std::int64_t due;                  // the due todoman then reports
  friend void PrintTo(const ForwardCase& c, std::ostream* os) { *os << c.name; }
};

class Forward : public Peer, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(Forward, TodomanShowsTheNewDue) {
  std::vector<std::string> args = GetParam().newArgs;
  args.insert(args.end(), {"--priority", "medium", "--location", "Bank", "Call the bank"});
  todomanNew(args, "Ask about the fee\n");
  const Json before = task("Call the bank");
  const std::string uid = line("Call the bank", "UID:");
  ASSERT_NE(uid, "");
  expectAnswer(helper({"forward", "--id", idOf("Call the bank"), "--due", GetParam().dueDay}),
               kChanged, 0);
  expectTaskChanged("Call the bank", before, {{"due", GetParam().due}});
  EXPECT_EQ(line("Call the bank", "UID:"), uid);
  expectAnswer(helper({"open"}),
               dataLine({{idOf("Call the bank"), openRecord(idOf("Call the bank"), "Call the bank",
                                                            GetParam().dueDay.c_str())}}),
               0);
}

// Europe/Berlin is at +01:00 until 2024-03-31 and at +02:00 from then on.
INSTANTIATE_TEST_SUITE_P(
    TodomanTasks, Forward,
    ::testing::Values(ForwardCase{"DueDateTimeLater",
                                  {"--due", "2024-03-10 09:30"},
                                  "2024-03-12",
                                  utcSeconds(2024, 3, 12, 8, 30)},
                      ForwardCase{"DueDateTimeEarlier",
                                  {"--due", "2024-03-10 09:30"},
                                  "2024-03-01",
                                  utcSeconds(2024, 3, 1, 8, 30)},
                      ForwardCase{"DueDate",
                                  {"--due", "2024-03-10"},
                                  "2024-04-02",
                                  utcSeconds(2024, 4, 1, 22, 0)},
                      ForwardCase{"NoDue", {}, "2024-04-02", utcSeconds(2024, 4, 1, 22, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Peer, ForwardKeepsAStartTodomanSees) {
  todomanNew({"--due", "2024-03-10 09:30", "--start", "2024-03-09 08:00", "Call the bank"});
  expectAnswer(helper({"forward", "--id", idOf("Call the bank"), "--due", "2024-03-12"}), kChanged,
               0);
  EXPECT_EQ(task("Call the bank")["due"], utcSeconds(2024, 3, 12, 8, 30));
  // Todoman's --porcelain cannot parse the --start filter's date, so its plain list is read.
  EXPECT_NE(todoman({"list", "--start", "before", "2024-03-09 08:01"}).find("Call the bank"),
            std::string::npos);
  EXPECT_EQ(todoman({"list", "--start", "before", "2024-03-09 07:59"}), "\n");
}

// A file in todoman's own form with a zone it does not define and categories (todoman's command
// line cannot set them): the helper adds the zone's VTIMEZONE when it forwards the due, and
// todoman reads the due in that zone and still finds the categories.
TEST_F(Peer, ForwardOfADueInANamedZone) {
  write(kList + "/call.ics",
        crlf("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:io.barrera.todoman\nBEGIN:VTODO\n"
             "CATEGORIES:work,calls\nDESCRIPTION:Ask about\\nthe lease\n"
             "DUE;TZID=America/New_York:20240310T093000\nPRIORITY:1\nSEQUENCE:1\n"
             "STATUS:NEEDS-ACTION\nSUMMARY:Call New York\nUID:call-ny@example\nEND:VTODO\n"
             "END:VCALENDAR\n"));
  const Json before = task("Call New York");
  EXPECT_EQ(before["due"], utcSeconds(2024, 3, 10, 13, 30));
  EXPECT_EQ(before["description"], "Ask about\nthe lease");
  expectAnswer(helper({"forward", "--id", kList + "/call", "--due", "2024-04-02"}), kChanged, 0);
  EXPECT_NE(read(kList + "/call.ics").find("BEGIN:VTIMEZONE\r\nTZID:America/New_York\r\n"),
            std::string::npos);
  // 09:30 in New York is 13:30 UTC in summer time.
  expectTaskChanged("Call New York", before, {{"due", utcSeconds(2024, 4, 2, 13, 30)}});
  EXPECT_EQ(listed({"--category", "calls"}), std::vector<std::string>{"Call New York"});
  EXPECT_EQ(line("Call New York", "UID:"), "UID:call-ny@example");
}

// Todoman's cancel writes STATUS:CANCELLED; todoman then counts the task as done and leaves it out
// of its list of open tasks.
TEST_F(Peer, TaskCancelledInTodomanIsNotOpen) {
  todomanNew({"--due", "2024-03-11", "Pay rent"});
  todomanNew({"Cancel the gym"});
  todoman({"cancel", std::to_string(task("Cancel the gym")["id"].get<int>())});
  EXPECT_EQ(task("Cancel the gym")["completed"], true);
  EXPECT_EQ(listed(), std::vector<std::string>{"Pay rent"});
  expectAnswer(
      helper({"open"}),
      dataLine({{idOf("Pay rent"), openRecord(idOf("Pay rent"), "Pay rent", "2024-03-11")}}), 0);
}

// A weekly task in a zone, three times from Sunday 24 March 2024 at 09:30 in Berlin (at +01:00
// until the 31st, +02:00 from then on), as a file: todoman's command line cannot make one.
const std::string kWeekly = crlf(
    "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Some Tool//EN\nBEGIN:VTODO\nUID:water@example\n"
    "DTSTAMP:20240301T100000Z\nSUMMARY:Water the plants\nX-KEEP:yes\n"
    "DUE;TZID=Europe/Berlin:20240324T093000\nRRULE:FREQ=WEEKLY;COUNT=3\nSTATUS:NEEDS-ACTION\n"
    "END:VTODO\nEND:VCALENDAR\n");

class RepeatingPeer : public Peer {
 protected:
  // Todoman's view of every task with this summary, by due.
  std::vector<Json> tasks(const std::string& summary) const {
    std::vector<Json> out;
    for (const Json& t : Json::parse(todoman({"--porcelain", "list", "--status", "ANY"}))) {
      if (t["summary"] == summary) out.push_back(t);
    }
    std::sort(out.begin(), out.end(),
              [](const Json& a, const Json& b) { return a["due"] < b["due"]; });
    return out;
  }
  // The list's items other than `known`, by name without ".ics".
  std::vector<std::string> itemsBut(const std::string& known) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path(kList))) {
      const std::string name = e.path().stem();
      if (e.path().extension() == ".ics" && name != known) out.push_back(name);
    }
    return out;
  }
  // The lines of todoman's plain list (completed tasks too) that name the summary.
  std::vector<std::string> plainLines(const std::string& summary) const {
    std::vector<std::string> out;
    const std::string all = todoman({"list", "--status", "ANY"});
    size_t at = 0;
    while (at < all.size()) {
      const size_t end = std::min(all.find('\n', at), all.size());
      const std::string l = all.substr(at, end - at);
      if (l.find(summary) != std::string::npos) out.push_back(l);
      at = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Todoman marks a repeating task with ⟳ in its plain list.
TEST_F(RepeatingPeer, TodomanReadsBothOccurrencesAfterAHelperClose) {
  write(kList + "/water.ics", kWeekly);
  const std::int64_t from = nowSeconds();
  expectAnswer(helper({"close", "--id", kList + "/water"}), kChanged, 0);
  const std::int64_t to = nowSecondsRoundedUp();

  const std::vector<Json> both = tasks("Water the plants");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["due"], utcSeconds(2024, 3, 24, 8, 30));
  EXPECT_EQ(both[0]["completed"], true);
  ASSERT_TRUE(both[0]["completed_at"].is_number()) << both[0];
  EXPECT_GE(both[0]["completed_at"].get<std::int64_t>(), from);
  EXPECT_LE(both[0]["completed_at"].get<std::int64_t>(), to);
  EXPECT_EQ(both[1]["due"], utcSeconds(2024, 3, 31, 7, 30));
  EXPECT_EQ(both[1]["completed"], false);
  EXPECT_EQ(both[1]["completed_at"], nullptr);
  EXPECT_EQ(listed(), std::vector<std::string>{"Water the plants"});
  const std::vector<std::string> lines = plainLines("Water the plants");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("2024-03-31 09:30 ⟳Water the plants"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("2024-03-24 09:30 Water the plants"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].starts_with("[X]")) << lines[1];

  // Todoman completes the helper's next occurrence in its own way: a third task follows.
  todoman({"done", std::to_string(both[1]["id"].get<int>())});
  const std::vector<Json> three = tasks("Water the plants");
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1]["completed"], true);
  EXPECT_EQ(three[2]["due"], utcSeconds(2024, 4, 7, 7, 30));
  EXPECT_EQ(three[2]["completed"], false);
}

// What todoman 4.1 writes on done: the task keeps its file and UID, completed and without its
// RRULE; the next one is a new file with a new UID, its due in UTC and the RRULE as it was (its
// COUNT not lowered).
TEST_F(RepeatingPeer, TheHelperReadsWhatTodomanWritesWhenItCompletesARepeatingTask) {
  write(kList + "/water.ics", kWeekly);
  const std::int64_t from = nowSeconds();
  todoman({"done", std::to_string(task("Water the plants")["id"].get<int>())});
  const std::vector<std::string> made = itemsBut("water");
  ASSERT_EQ(made.size(), 1u);
  const std::string next = kList + "/" + made[0];
  const std::string closed = read(kList + "/water.ics");
  EXPECT_NE(closed.find("UID:water@example"), std::string::npos);
  EXPECT_EQ(closed.find("RRULE"), std::string::npos);
  const std::string written = read(next + ".ics");
  EXPECT_EQ(written.find("UID:water@example"), std::string::npos);
  EXPECT_NE(written.find("RRULE:FREQ=WEEKLY;COUNT=3"), std::string::npos);

  const std::int64_t at = tasks("Water the plants")[0]["completed_at"];
  EXPECT_GE(at, from);
  expectAnswer(
      helper({"completed", "--since", isoMillis(from)}),
      dataLine({{kList + "/water", completedRecord(kList + "/water", "Water the plants", at)}}), 0);
  expectAnswer(helper({"open"}),
               dataLine({{next, openRecord(next, "Water the plants", "2024-03-31")}}), 0);
  // And the helper goes on with the series todoman left, its due in UTC form.
  expectAnswer(helper({"close", "--id", next}), kChanged, 0);
  std::vector<std::string> third = itemsBut("water");
  std::erase(third, made[0]);
  ASSERT_EQ(third.size(), 1u);
  const std::string id = kList + "/" + third[0];
  EXPECT_NE(read(id + ".ics").find("DUE;VALUE=DATE-TIME:20240407T073000Z"), std::string::npos);
  expectAnswer(helper({"open"}), dataLine({{id, openRecord(id, "Water the plants", "2024-04-07")}}),
               0);
  EXPECT_EQ(tasks("Water the plants").size(), 3u);
}

// Todoman with the configuration of the local store's guide (docs/local-store.md), in a home of its
// own, on a store laid out as `reminders-helper request` and vdirsyncer leave it: an account folder
// with a title, list folders whose `displayname` vdirsyncer's metasync wrote (no line end), one of
// them an empty calendar, and a hidden folder.
class ReadmeTodoman : public ::testing::Test {
 protected:
  // Summaries with their list names, in order.
  using Tasks = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override {
    char pattern[] = "/tmp/vdir-todoman-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
    const std::string doc = reminders::testing::readFile(REMINDERS_LOCAL_STORE_DOC_PATH);
    const std::optional<std::string> config =
        reminders::testing::markedBlock(doc, "<!-- todoman-config", "python");
    ASSERT_TRUE(config) << "docs/local-store.md has no marked todoman configuration";
    fs::create_directories(home_ / ".config/todoman");
    std::ofstream(home_ / ".config/todoman/config.py") << *config;

    expectAnswer(helper({"request"}),
                 R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
    for (const auto& [folder, title] :
         std::vector<std::pair<std::string, std::string>>{{"personal/home", "Home"},
                                                          {"personal/work", "Work"},
                                                          {"personal/empty", "Empty"},
                                                          {"personal/.hidden", "Hidden"}}) {
      fs::create_directories(root() / folder);
      std::ofstream(root() / folder / "displayname") << title;
    }
    std::ofstream(root() / "personal/displayname") << "Personal\n";
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path root() const { return home_ / ".local/share/reminders"; }

  // Only HOME leads both programs to their files: no XDG variable is set.
  std::vector<std::string> environment() const {
    return {"HOME=" + home_.string(), "TZ=Europe/Berlin", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
  }
  ChildResult helper(const std::vector<std::string>& args) const {
    return runProgram(REMINDERS_HELPER_PATH, args, environment());
  }
  std::string todoman(const std::vector<std::string>& args) const {
    const ChildResult r = runProgram(REMINDERS_TODOMAN_PATH, args, environment());
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  // The summaries and list names of todoman's porcelain list with these arguments.
  Tasks listed(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--porcelain", "list"});
    Tasks out;
    for (const Json& t : Json::parse(todoman(args))) out.emplace_back(t["summary"], t["list"]);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The one item file of a list, as the helper's identifier.
  std::string onlyItem(const std::string& list) const {
    std::vector<std::string> ids;
    for (const auto& e : fs::directory_iterator(root() / list)) {
      if (e.path().extension() == ".ics") ids.push_back(list + "/" + e.path().stem().string());
    }
    EXPECT_EQ(ids.size(), 1u) << list;
    return ids.empty() ? "" : ids[0];
  }

  fs::path home_;
};

TEST_F(ReadmeTodoman, ListsAreTheFoldersByTheirDisplayName) {
  todoman({"new", "--list", "Home", "--due", "2024-03-10 09:30", "Pay rent"});
  todoman({"new", "--list", "Work", "--due", "2024-03-11", "Write the report"});
  // Todoman finds lists by the glob: neither the account's displayname file nor a folder whose
  // name starts with a dot is one (the helper takes the latter), and the empty folder is a list
  // with nothing in it.
  const ChildResult hidden =
      runProgram(REMINDERS_TODOMAN_PATH, {"new", "--list", "Hidden", "x"}, environment());
  EXPECT_NE(hidden.exitStatus, 0);
  EXPECT_EQ(listed({"Empty"}), Tasks{});

  EXPECT_EQ(listed({}), (Tasks{{"Pay rent", "Home"}, {"Write the report", "Work"}}));
  EXPECT_EQ(listed({"Home"}), (Tasks{{"Pay rent", "Home"}}));

  const std::string rent = onlyItem("personal/home");
  const std::string report = onlyItem("personal/work");
  expectAnswer(helper({"lists"}),
               R"({"ok":true,"data":[)"
               R"({"id":"personal/empty","name":"Empty","account":"Personal","readOnly":0},)"
               R"({"id":"personal/.hidden","name":"Hidden","account":"Personal","readOnly":0},)"
               R"({"id":"personal/home","name":"Home","account":"Personal","readOnly":0},)"
               R"({"id":"personal/work","name":"Work","account":"Personal","readOnly":0}]})",
               0);
  expectAnswer(helper({"open", "--lists", "personal/home"}),
               R"({"ok":true,"data":[{"id":")" + rent +
                   R"(","title":"Pay rent","group":"personal/home","due":"2024-03-10"}]})",
               0);

  // A change by either program is seen by the other.
  expectAnswer(helper({"close", "--id", rent}), kChanged, 0);
  EXPECT_EQ(listed({}), (Tasks{{"Write the report", "Work"}}));
  todoman({"done", std::to_string(
                       Json::parse(todoman({"--porcelain", "list", "Work"}))[0]["id"].get<int>())});
  expectAnswer(helper({"open"}), R"({"ok":true,"data":[]})", 0);
  const std::string done = helper({"completed", "--since", "2000-01-01T00:00:00Z"}).out;
  EXPECT_NE(done.find(R"("id":")" + rent + "\""), std::string::npos) << done;
  EXPECT_NE(done.find(R"("id":")" + report + "\""), std::string::npos) << done;
}

}  // namespace
}  // namespace reminders::vdir::testing
