// The helpers as the Debian packages installed them, past `status`: each reads a store and
// closes a task in it, the desktop store's helper against evolution-data-server's own daemons
// on a private bus, which makes it open the libecal and libedataserver its package depends on.
// package_test.sh runs this after the install, with REMINDERS_PACKAGE_PREFIX naming the prefix
// the helpers were installed below (/usr, or /usr in a scratch root).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/eds/eds_daemons.h"
#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

namespace fs = std::filesystem;

std::string installed(const std::string& helper) {
  const char* prefix = ::getenv("REMINDERS_PACKAGE_PREFIX");
  return std::string(prefix ? prefix : "") + "/bin/" + helper;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getenv("REMINDERS_PACKAGE_PREFIX"), nullptr)
        << "REMINDERS_PACKAGE_PREFIX names where the packages installed the helpers";
  }
};

// One list of one task, then its close; each answer as the host reads it.
struct Step {
  std::vector<std::string> args;
  std::string answer;
};

const std::string kOpen =
    R"({"ok":true,"data":[{"id":"LIST/rent","title":"Pay rent","group":"LIST","due":"2024-03-10"}]})";
const std::string kTodo =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//reminders-helper tests//EN\r\nBEGIN:VTODO\r\n"
    "UID:rent\r\nSUMMARY:Pay rent\r\nDUE;VALUE=DATE:20240310\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";

std::vector<Step> steps(const std::string& list) {
  std::string open = kOpen;
  for (size_t at; (at = open.find("LIST")) != std::string::npos;) open.replace(at, 4, list);
  return {
      {{"open", "--lists", list}, open},
      {{"close", "--id", list + "/rent"}, R"({"ok":true,"data":{"ok":true}})"},
      {{"open", "--lists", list}, R"({"ok":true,"data":[]})"},
  };
}

TEST_F(Installed, LocalStoreHelperReadsAndChangesItsStore) {
  char pattern[] = "/tmp/reminders-installed-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  const std::vector<std::string> env{"HOME=" + home.string(), "TZ=UTC", "LANG=C.UTF-8"};
  const std::string helper = installed("reminders-helper");
  expectAnswer(runProgram(helper, {"request"}, env),
               R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
  const fs::path list = home / ".local/share/reminders/mine/home";
  fs::create_directories(list);
  std::ofstream(list / "displayname") << "Home";
  std::ofstream(list / "rent.ics", std::ios::binary) << kTodo;
  for (const Step& step : steps("mine/home")) {
    SCOPED_TRACE(step.args[0]);
    expectAnswer(runProgram(helper, step.args, env), step.answer, 0);
  }
  fs::remove_all(home);
}

TEST_F(Installed, DesktopHelperReadsAndChangesTheDesktopStore) {
  eds::testing::EdsDaemons daemons;
  daemons.addList("home", "Home", "local-stub", kTodo);
  std::string why;
  ASSERT_TRUE(daemons.start(why)) << why;
  const std::string helper = installed("reminders-helper-desktop");
  // The registry adds its built-in list, Personal, beside the seeded one.
  expectAnswer(
      runProgram(helper, {"lists"}, daemons.environment()),
      R"({"ok":true,"data":[)"
      R"({"id":"home","name":"Home","account":"On This Computer","readOnly":0},)"
      R"({"id":"system-task-list","name":"Personal","account":"On This Computer","readOnly":0}]})",
      0);
  for (const Step& step : steps("home")) {
    SCOPED_TRACE(step.args[0]);
    expectAnswer(runProgram(helper, step.args, daemons.environment()), step.answer, 0);
  }
}

}  // namespace
}  // namespace reminders::testing
