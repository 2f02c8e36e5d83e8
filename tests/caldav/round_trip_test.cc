// The helper on a store that vdirsyncer keeps in step with a CalDAV server (Radicale, on
// 127.0.0.1), configured exactly as the local store's guide (docs/local-store.md) shows: what the
// server holds arrives in the helper's answers, and the helper's changes arrive on the server with
// nothing else changed, nothing lost and nothing duplicated.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "http_client.h"
#include "radicale.h"
#include "support/child_run.h"
#include "support/expect.h"
#include "support/text_files.h"

namespace reminders::caldav::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::ChildResult;
using reminders::testing::expectAnswer;
using reminders::testing::kChanged;
using reminders::testing::markedBlock;
using reminders::testing::readFile;
using reminders::testing::runProgram;
using reminders::testing::writeFile;
using Json = nlohmann::json;

const std::string kUser = "alice";
const std::string kPassword = "correct horse";
// The account folder of the guide's configuration, below the helper's root.
const std::string kAccount = "personal";

std::string crlf(const std::string& s) { return std::regex_replace(s, std::regex("\n"), "\r\n"); }

// The report task as the server holds it before the helper changes it, or changes it back to.
const std::string kServerReport = crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//round trip//EN
BEGIN:VTODO
UID:report
DTSTAMP:20240302T080000Z
SUMMARY:Send the report
DUE:20240313T160000Z
END:VTODO
END:VCALENDAR
)");

// The content lines of an iCalendar text, unfolded, without line ends.
std::vector<std::string> contentLines(const std::string& ics) {
  const std::string unfolded = std::regex_replace(ics, std::regex("\r?\n[ \t]"), "");
  std::vector<std::string> lines;
  std::istringstream in(unfolded);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The property name of a content line ("DUE" of "DUE;VALUE=DATE:20240310").
std::string propertyName(const std::string& line) {
  return line.substr(0, line.find_first_of(";:"));
}

// The lines of `ics` whose property is not one of `names`, in their order.
std::vector<std::string> linesWithout(const std::string& ics,
                                      const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& line : contentLines(ics)) {
    if (std::find(names.begin(), names.end(), propertyName(line)) == names.end()) {
      kept.push_back(line);
    }
  }
  return kept;
}

// The lines of `ics` of the property `name`.
std::vector<std::string> linesOf(const std::string& ics, const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& line : contentLines(ics)) {
    if (propertyName(line) == name) found.push_back(line);
  }
  return found;
}

std::string utcStamp(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm;
  ::gmtime_r(&s, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// What the server holds before the first sync: two task calendars and one of events.
struct ServerItem {
  std::string calendar;
  std::string name;  // the item's name on the server, without .ics
  std::string ics;
};

const std::vector<ServerItem>& initialItems() {
  static const std::vector<ServerItem> items{
      // A timed due in a named zone, with an absolute and a relative alarm. Its UID is one
      // vdirsyncer can name the local file after.
      {"home", "rent", crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//round trip//EN
BEGIN:VTODO
UID:rent
DTSTAMP:20240301T080000Z
SUMMARY:Pay rent
DESCRIPTION:Standing order\, account 42
DUE;TZID=Europe/Berlin:20240310T093000
PRIORITY:1
X-ROUND-TRIP;X-PARAM=kept:kept as it is
BEGIN:VALARM
ACTION:DISPLAY
DESCRIPTION:Rent
TRIGGER;VALUE=DATE-TIME:20240310T081500Z
END:VALARM
BEGIN:VALARM
ACTION:DISPLAY
DESCRIPTION:Rent soon
TRIGGER:-PT1H
END:VALARM
END:VTODO
END:VCALENDAR
)")},
      // A date-only due and a UID vdirsyncer cannot name a file after: the local file gets a
      // random name.
      {"home", "milk", crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//round trip//EN
BEGIN:VTODO
UID:milk@example.com
DTSTAMP:20240301T080000Z
SUMMARY:Buy milk
DUE;VALUE=DATE:20240311
STATUS:NEEDS-ACTION
CATEGORIES:shopping,errands
BEGIN:VALARM
ACTION:DISPLAY
DESCRIPTION:Milk
TRIGGER;RELATED=END:-PT30M
END:VALARM
END:VTODO
END:VCALENDAR
)")},
      {"home", "gym", crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//round trip//EN
BEGIN:VTODO
UID:gym
DTSTAMP:20240301T080000Z
SUMMARY:Cancel the gym
STATUS:COMPLETED
COMPLETED:20240301T100000Z
PERCENT-COMPLETE:100
END:VTODO
END:VCALENDAR
)")},
      // A start and a due as dates; forward to a day before the start moves the start too.
      {"work", "review", crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//round trip//EN
BEGIN:VTODO
UID:review
DTSTAMP:20240301T080000Z
SUMMARY:Review the plan
DTSTART;VALUE=DATE:20240314
DUE;VALUE=DATE:20240315
END:VTODO
END:VCALENDAR
)")},
      // A due in UTC form, left alone by the helper.
      {"work", "report", crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//round trip//EN
BEGIN:VTODO
UID:report
DTSTAMP:20240301T080000Z
SUMMARY:Write the report
DUE:20240312T160000Z
END:VTODO
END:VCALENDAR
)")},
      {"calendar", "meeting", crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//round trip//EN
BEGIN:VEVENT
UID:meeting
DTSTAMP:20240301T080000Z
SUMMARY:Team meeting
DTSTART;TZID=Europe/Berlin:20240311T100000
DTEND;TZID=Europe/Berlin:20240311T110000
END:VEVENT
END:VCALENDAR
)")},
  };
  return items;
}

struct ServerCalendar {
  std::string name;
  std::string displayName;
  std::string component;
};

const std::vector<ServerCalendar> kCalendars{
    {"home", "Home", "VTODO"}, {"work", "Work", "VTODO"}, {"calendar", "Calendar", "VEVENT"}};

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/reminders-caldav-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    home_ = base_ / "home";
    fs::create_directories(home_);
    server_ =
        std::make_unique<Radicale>(base_ / "server", REMINDERS_RADICALE_PATH, kUser, kPassword);
    fs::create_directories(base_ / "server");
    std::string why;
    ASSERT_TRUE(server_->start(why)) << why;

    for (const ServerCalendar& c : kCalendars) {
      const HttpResponse r = http(
          {"MKCALENDAR",
           collection(c.name),
           R"(<?xml version="1.0" encoding="utf-8"?>)"
           R"(<C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><D:set><D:prop>)"
           "<D:displayname>" +
               c.displayName +
               "</D:displayname><C:supported-calendar-component-set><C:comp name=\"" + c.component +
               "\"/></C:supported-calendar-component-set></D:prop></D:set></C:mkcalendar>",
           {{"Content-Type", "application/xml; charset=utf-8"}}});
      ASSERT_EQ(r.status, 201) << c.name << ": " << r.body;
    }
    for (const ServerItem& item : initialItems()) put(item.calendar, item.name, item.ics);
    for (const ServerItem& item : initialItems()) {
      before_[item.name] = get(item.calendar, item.name);
    }

    writeConfigFromReadme();
    writeFile(home_ / ".config/vdirsyncer/password", kPassword + "\n");
    syncAfresh();
  }

  // The guide's first steps: the helper makes the store's folder, then vdirsyncer finds the
  // calendars, makes a folder for each (discover asks for each one), syncs and copies the names.
  void syncAfresh() {
    expectAnswer(helper({"request"}),
                 R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
    std::string yes;
    for (size_t k = 0; k < 8; ++k) yes += "y\n";
    vdirsyncer({"discover", "reminders"}, yes);
    vdirsyncer({"sync"});
    vdirsyncer({"metasync"});
  }

  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    fs::permissions(base_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(base_, ignored);
  }

  // The vdirsyncer configuration block of the guide, with the server's address and user put in;
  // every path in it is under the test's HOME.
  void writeConfigFromReadme() {
    const std::optional<std::string> block =
        markedBlock(readFile(REMINDERS_LOCAL_STORE_DOC_PATH), "<!-- vdirsyncer-config", "ini");
    ASSERT_TRUE(block) << "docs/local-store.md has no marked vdirsyncer configuration";
    std::string config = *block;
    const std::vector<std::pair<std::string, std::string>> substitutions{
        {R"(url = "https://caldav.example.com/")",
         "url = \"http://127.0.0.1:" + std::to_string(server_->port()) + "/\""},
        {R"(username = "me@example.com")", "username = \"" + kUser + "\""},
    };
    for (const auto& [from, to] : substitutions) {
      const size_t at = config.find(from);
      ASSERT_NE(at, std::string::npos) << "the guide's configuration has no " << from;
      config.replace(at, from.size(), to);
    }
    writeFile(home_ / ".config/vdirsyncer/config", config);
  }

  // Every program sees the test's HOME, so the guide's "~/" paths lead there, and only the
  // test's server: no proxy or other variable from the environment of the test.
  std::vector<std::string> environment() const {
    const std::string home = home_.string();
    return {"HOME=" + home,
            "XDG_CONFIG_HOME=" + home + "/.config",
            "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_CACHE_HOME=" + home + "/.cache",
            "TZ=Europe/Berlin",
            "LANG=C.UTF-8",
            "LC_ALL=C.UTF-8",
            "PATH=/usr/bin:/bin"};
  }

  // Runs vdirsyncer and expects it to succeed; returns what it reported.
  std::string vdirsyncer(const std::vector<std::string>& args, const std::string& input = "") {
    const ChildResult r = runProgram(REMINDERS_VDIRSYNCER_PATH, args, environment(), input);
    EXPECT_EQ(r.exitStatus, 0) << "vdirsyncer " << args.front() << ":\n" << r.out << r.err;
    return r.out + r.err;
  }

  ChildResult helper(const std::vector<std::string>& args) const {
    return runProgram(REMINDERS_HELPER_PATH, args, environment());
  }

  // The helper's answer data, after checking that the run answered as a host expects.
  Json helperData(const std::vector<std::string>& args) const {
    const ChildResult r = helper(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("}\n") && r.out.find('\n') == r.out.size() - 1) << r.out;
    const Json answer = Json::parse(r.out, nullptr, /*allow_exceptions=*/false);
    EXPECT_EQ(answer.value("ok", false), true) << r.out;
    return answer.is_object() ? answer.value("data", Json()) : Json();
  }

  // The record of the reminder with this title in an `open` or `completed` answer.
  static Json recordTitled(const Json& records, const std::string& title) {
    Json found;
    for (const Json& r : records) {
      if (r.value("title", "") != title) continue;
      EXPECT_TRUE(found.is_null()) << "two records titled " << title;
      found = r;
    }
    EXPECT_FALSE(found.is_null()) << "no record titled " << title << " in " << records;
    return found;
  }

  HttpResponse http(const HttpRequest& request) const {
    return httpRequest(server_->port(), kUser, kPassword, request);
  }

  static std::string collection(const std::string& calendar) {
    return "/" + kUser + "/" + calendar + "/";
  }

  void put(const std::string& calendar, const std::string& name, const std::string& ics) {
    const HttpResponse r = http({"PUT",
                                 collection(calendar) + name + ".ics",
                                 ics,
                                 {{"Content-Type", "text/calendar; charset=utf-8"}}});
    EXPECT_TRUE(r.status == 201 || r.status == 204) << r.status << " " << r.body;
  }

  std::string get(const std::string& calendar, const std::string& name) const {
    const HttpResponse r = http({"GET", collection(calendar) + name + ".ics", {}, {}});
    EXPECT_EQ(r.status, 200) << calendar << "/" << name << ": " << r.body;
    return r.body;
  }

  // The item names a calendar on the server holds, in order.
  std::vector<std::string> serverItems(const std::string& calendar) const {
    const HttpResponse r =
        http({"PROPFIND",
              collection(calendar),
              R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:">)"
              "<D:prop><D:getetag/></D:prop></D:propfind>",
              {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}}});
    EXPECT_EQ(r.status, 207) << r.body;
    std::vector<std::string> names;
    const std::regex href("<(?:[A-Za-z]+:)?href>" + collection(calendar) +
                          R"(([^<]+)\.ics</(?:[A-Za-z]+:)?href>)");
    for (std::sregex_iterator it(r.body.begin(), r.body.end(), href), end; it != end; ++it) {
      names.push_back((*it)[1]);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The number of item files in a local list folder.
  size_t localItemCount(const std::string& calendar) const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(root() / kAccount / calendar)) {
      n += e.path().extension() == ".ics";
    }
    return n;
  }

  fs::path root() const { return home_ / ".local/share/reminders"; }

  // The item as it is on the server now equals `before_` but for the properties in `touched`.
  void expectOnlyTouched(const std::string& calendar, const std::string& name,
                         const std::vector<std::string>& touched) {
    const std::string now = get(calendar, name);
    EXPECT_EQ(linesWithout(now, touched), linesWithout(before_.at(name), touched))
        << name << " on the server:\n"
        << now;
  }

  fs::path base_;
  fs::path home_;
  std::unique_ptr<Radicale> server_;
  std::map<std::string, std::string> before_;  // each item as the server gave it at first
};

TEST_F(RoundTrip, ServerCalendarsAreTheHelpersLists) {
  // discover made the account and list folders below the folder request had made private.
  EXPECT_EQ(fs::status(root()).permissions(), fs::perms::owner_all);
  expectAnswer(helper({"lists"}),
               R"({"ok":true,"data":[)"
               R"({"id":"personal/home","name":"Home","account":"personal","readOnly":0},)"
               R"({"id":"personal/work","name":"Work","account":"personal","readOnly":0}]})",
               0);

  const Json open = helperData({"open"});
  ASSERT_EQ(open.size(), 4u) << open;
  const std::vector<std::tuple<std::string, std::string, Json>> expected{
      {"Pay rent", "personal/home", "2024-03-10"},
      {"Buy milk", "personal/home", "2024-03-11"},
      {"Review the plan", "personal/work", "2024-03-15"},
      // 16:00 UTC is 17:00 in Berlin, the same day.
      {"Write the report", "personal/work", "2024-03-12"},
  };
  for (const auto& [title, group, due] : expected) {
    const Json r = recordTitled(open, title);
    EXPECT_EQ(r.value("group", ""), group) << title;
    EXPECT_EQ(r.value("due", Json()), due) << title;
  }
  // A UID that can name a file gives the identifier; another gives a name of vdirsyncer's own.
  EXPECT_EQ(recordTitled(open, "Pay rent").value("id", ""), "personal/home/rent");
  EXPECT_NE(recordTitled(open, "Buy milk").value("id", ""), "personal/home/milk@example.com");

  expectAnswer(helper({"completed", "--since", "2024-03-01T10:00:00Z"}),
               R"({"ok":true,"data":[{"id":"personal/home/gym","title":"Cancel the gym",)"
               R"("group":"personal/home","completedAt":"2024-03-01T10:00:00.000Z"}]})",
               0);
  expectAnswer(helper({"completed", "--since", "2024-03-01T10:00:01Z"}), R"({"ok":true,"data":[]})",
               0);
}

TEST_F(RoundTrip, HelperChangesArriveOnTheServerAndNothingElse) {
  const Json open = helperData({"open"});
  const std::string milk = recordTitled(open, "Buy milk").value("id", "");
  const auto from = std::chrono::system_clock::now();
  expectAnswer(helper({"close", "--id", milk}), kChanged, 0);
  const auto to = std::chrono::system_clock::now();
  expectAnswer(helper({"reopen", "--id", "personal/home/gym"}), kChanged, 0);
  expectAnswer(helper({"forward", "--id", "personal/home/rent", "--due", "2024-03-12"}), kChanged,
               0);
  expectAnswer(helper({"forward", "--id", "personal/work/review", "--due", "2024-03-10"}), kChanged,
               0);

  const std::string report = vdirsyncer({"sync"});
  EXPECT_EQ(report.find("conflict"), std::string::npos) << report;

  // Nothing lost or duplicated, on either side.
  EXPECT_EQ(serverItems("home"), (std::vector<std::string>{"gym", "milk", "rent"}));
  EXPECT_EQ(serverItems("work"), (std::vector<std::string>{"report", "review"}));
  EXPECT_EQ(serverItems("calendar"), std::vector<std::string>{"meeting"});
  EXPECT_EQ(localItemCount("home"), 3u);
  EXPECT_EQ(localItemCount("work"), 2u);
  EXPECT_EQ(localItemCount("calendar"), 1u);

  const std::string milkNow = get("home", "milk");
  expectOnlyTouched("home", "milk",
                    {"STATUS", "COMPLETED", "PERCENT-COMPLETE", "LAST-MODIFIED", "DTSTAMP"});
  EXPECT_EQ(linesOf(milkNow, "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"});
  EXPECT_EQ(linesOf(milkNow, "PERCENT-COMPLETE"), std::vector<std::string>{"PERCENT-COMPLETE:100"});
  const std::vector<std::string> completed = linesOf(milkNow, "COMPLETED");
  ASSERT_EQ(completed.size(), 1u) << milkNow;
  const std::string at = completed[0].substr(completed[0].find(':') + 1);
  EXPECT_GE(at, utcStamp(from - std::chrono::seconds(1)));
  EXPECT_LE(at, utcStamp(to + std::chrono::seconds(1)));

  const std::string gymNow = get("home", "gym");
  expectOnlyTouched("home", "gym",
                    {"STATUS", "COMPLETED", "PERCENT-COMPLETE", "LAST-MODIFIED", "DTSTAMP"});
  EXPECT_EQ(linesOf(gymNow, "STATUS"), std::vector<std::string>{"STATUS:NEEDS-ACTION"});
  EXPECT_EQ(linesOf(gymNow, "COMPLETED"), std::vector<std::string>{});
  EXPECT_EQ(linesOf(gymNow, "PERCENT-COMPLETE"), std::vector<std::string>{"PERCENT-COMPLETE:0"});

  // The due keeps its zone and time of day; the absolute alarm moves with it, the relative one
  // stays as it was.
  const std::string rentNow = get("home", "rent");
  expectOnlyTouched("home", "rent", {"DUE", "TRIGGER", "LAST-MODIFIED", "DTSTAMP"});
  EXPECT_EQ(linesOf(rentNow, "DUE"),
            std::vector<std::string>{"DUE;TZID=Europe/Berlin:20240312T093000"});
  EXPECT_EQ(
      linesOf(rentNow, "TRIGGER"),
      (std::vector<std::string>{"TRIGGER;VALUE=DATE-TIME:20240312T081500Z", "TRIGGER:-PT1H"}));

  const std::string reviewNow = get("work", "review");
  expectOnlyTouched("work", "review", {"DUE", "DTSTART", "LAST-MODIFIED", "DTSTAMP"});
  EXPECT_EQ(linesOf(reviewNow, "DUE"), std::vector<std::string>{"DUE;VALUE=DATE:20240310"});
  EXPECT_EQ(linesOf(reviewNow, "DTSTART"), std::vector<std::string>{"DTSTART;VALUE=DATE:20240310"});

  EXPECT_EQ(get("work", "report"), before_.at("report"));
  EXPECT_EQ(get("calendar", "meeting"), before_.at("meeting"));

  // A second sync finds nothing left to do: the helper's files are what the server now holds.
  const std::string again = vdirsyncer({"sync"});
  EXPECT_EQ(again.find("Copying"), std::string::npos) << again;
  EXPECT_EQ(get("home", "milk"), milkNow);

  // And the helper reads back its own changes from the synced store.
  const Json after = helperData({"open"});
  EXPECT_EQ(recordTitled(after, "Pay rent").value("due", Json()), "2024-03-12");
  EXPECT_EQ(recordTitled(after, "Review the plan").value("due", Json()), "2024-03-10");
  EXPECT_EQ(recordTitled(after, "Cancel the gym").value("due", Json()), nullptr);
  EXPECT_EQ(after.size(), 4u) << after;
}

TEST_F(RoundTrip, ServerChangesArriveInTheHelpersAnswers) {
  put("work", "report", kServerReport);
  put("work", "plants", crlf(R"(BEGIN:VCALENDAR
VERSION:2.0
PRODID:-//round trip//EN
BEGIN:VTODO
UID:plants
DTSTAMP:20240302T080000Z
SUMMARY:Water the plants
STATUS:COMPLETED
COMPLETED:20240302T090000Z
END:VTODO
END:VCALENDAR
)"));
  ASSERT_EQ(http({"DELETE", collection("home") + "rent.ics", {}, {}}).status / 100, 2);

  vdirsyncer({"sync"});

  const Json open = helperData({"open", "--lists", "personal/work,personal/home"});
  EXPECT_EQ(open.size(), 3u) << open;
  const Json report = recordTitled(open, "Send the report");
  EXPECT_EQ(report.value("id", ""), "personal/work/report");
  EXPECT_EQ(report.value("due", Json()), "2024-03-13");
  for (const Json& r : open) EXPECT_NE(r.value("title", ""), "Pay rent") << open;
  expectAnswer(helper({"completed", "--since", "2024-03-02T00:00:00Z"}),
               R"({"ok":true,"data":[{"id":"personal/work/plants","title":"Water the plants",)"
               R"("group":"personal/work","completedAt":"2024-03-02T09:00:00.000Z"}]})",
               0);
}

// The guide's configuration sets no conflict_resolution: a task changed on both sides stops the
// sync, and the helper's change and the server's are both kept until the user settles it.
TEST_F(RoundTrip, AConflictStopsTheSyncAndLosesNothing) {
  expectAnswer(helper({"close", "--id", "personal/work/report"}), kChanged, 0);
  const std::string server = kServerReport;
  put("work", "report", server);
  const std::string serverNow = get("work", "report");

  for (int attempt = 0; attempt < 2; ++attempt) {
    const ChildResult r = runProgram(REMINDERS_VDIRSYNCER_PATH, {"sync"}, environment());
    EXPECT_NE(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("onflict"), std::string::npos) << r.out << r.err;
  }
  EXPECT_EQ(get("work", "report"), serverNow);
  const Json done =
      helperData({"completed", "--since", "2024-01-01T00:00:00Z", "--lists", "personal/work"});
  ASSERT_EQ(done.size(), 1u) << done;
  EXPECT_EQ(done[0].value("id", ""), "personal/work/report");
  EXPECT_EQ(done[0].value("title", ""), "Write the report");

  // "a wins" settles it for the local side: the helper's change overwrites the server's.
  std::string config = readFile(home_ / ".config/vdirsyncer/config");
  const std::string pair = "[pair reminders]\n";
  config.replace(config.find(pair), pair.size(), pair + "conflict_resolution = \"a wins\"\n");
  writeFile(home_ / ".config/vdirsyncer/config", config);
  vdirsyncer({"sync"});
  const std::string settled = get("work", "report");
  EXPECT_EQ(linesOf(settled, "STATUS"), std::vector<std::string>{"STATUS:COMPLETED"}) << settled;
  EXPECT_EQ(linesOf(settled, "SUMMARY"), std::vector<std::string>{"SUMMARY:Write the report"});
}

// A calendar of events with no event yet arrives as an empty folder, which the helper cannot
// tell from an empty list of reminders; the guide's named collections keep it out.
TEST_F(RoundTrip, AnEmptyCalendarOfEventsIsAListUnlessTheCollectionsAreNamed) {
  const HttpResponse made = http(
      {"MKCALENDAR",
       collection("birthdays"),
       R"(<?xml version="1.0" encoding="utf-8"?>)"
       R"(<C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><D:set><D:prop>)"
       "<D:displayname>Birthdays</D:displayname><C:supported-calendar-component-set>"
       "<C:comp name=\"VEVENT\"/></C:supported-calendar-component-set></D:prop></D:set>"
       "</C:mkcalendar>",
       {{"Content-Type", "application/xml; charset=utf-8"}}});
  ASSERT_EQ(made.status, 201) << made.body;
  syncAfresh();
  const std::string home =
      R"({"id":"personal/home","name":"Home","account":"personal","readOnly":0})";
  const std::string work =
      R"({"id":"personal/work","name":"Work","account":"personal","readOnly":0})";
  expectAnswer(helper({"lists"}),
               R"({"ok":true,"data":[{"id":"personal/birthdays","name":"Birthdays",)"
               R"("account":"personal","readOnly":0},)" +
                   home + "," + work + "]}",
               0);

  // The guide's collections line in the configuration, discover again, and the folders of the
  // calendars left out removed.
  const std::optional<std::string> line =
      markedBlock(readFile(REMINDERS_LOCAL_STORE_DOC_PATH), "<!-- vdirsyncer-collections", "ini");
  ASSERT_TRUE(line) << "docs/local-store.md has no marked collections line";
  std::string config = readFile(home_ / ".config/vdirsyncer/config");
  const size_t at = config.find("\ncollections = ");
  ASSERT_NE(at, std::string::npos) << config;
  config.replace(at + 1, config.find('\n', at + 1) - at, *line);
  writeFile(home_ / ".config/vdirsyncer/config", config);
  vdirsyncer({"discover", "reminders"});
  vdirsyncer({"sync"});
  EXPECT_TRUE(fs::exists(root() / kAccount / "birthdays")) << "vdirsyncer removed it";
  fs::remove_all(root() / kAccount / "birthdays");
  fs::remove_all(root() / kAccount / "calendar");
  vdirsyncer({"sync"});
  vdirsyncer({"metasync"});
  expectAnswer(helper({"lists"}), R"({"ok":true,"data":[)" + home + "," + work + "]}", 0);
  EXPECT_FALSE(fs::exists(root() / kAccount / "birthdays"));
  EXPECT_EQ(serverItems("calendar"), std::vector<std::string>{"meeting"});
}

// The guide's first way to settle a conflict by hand: the local copy removed, the server's
// returns with the next sync, and the helper's change is gone.
TEST_F(RoundTrip, RemovingTheLocalCopySettlesAConflictForTheServer) {
  expectAnswer(helper({"close", "--id", "personal/work/report"}), kChanged, 0);
  put("work", "report", kServerReport);
  const std::string server = get("work", "report");
  EXPECT_NE(runProgram(REMINDERS_VDIRSYNCER_PATH, {"sync"}, environment()).exitStatus, 0);

  fs::remove(root() / kAccount / "work/report.ics");
  vdirsyncer({"sync"});
  EXPECT_EQ(get("work", "report"), server);
  EXPECT_EQ(contentLines(readFile(root() / kAccount / "work/report.ics")), contentLines(server));
  expectAnswer(helper({"completed", "--since", "2024-01-01T00:00:00Z", "--lists", "personal/work"}),
               R"({"ok":true,"data":[]})", 0);
  EXPECT_EQ(recordTitled(helperData({"open"}), "Send the report").value("due", Json()),
            "2024-03-13");
}

}  // namespace
}  // namespace reminders::caldav::testing
