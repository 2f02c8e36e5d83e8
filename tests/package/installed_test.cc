// The helpers as the Debian packages installed them, past `status`: each reads a store and
// closes a task in it, the desktop store's helper against evolution-data-server's own daemons
// on a private bus, which makes it open the libecal and libedataserver its package depends on,
// and KDE's against a private Akonadi, which makes it load its module from where the package
// put it. package_test.sh runs this after the install, with REMINDERS_PACKAGE_PREFIX naming the
// prefix the helpers were installed below (/usr, or /usr in a scratch root) and
// REMINDERS_PACKAGE_KDE_MODULE the installed module.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "store/akonadi/akonadi_session.h"
#include "store/eds/eds_daemons.h"
#include "support/child_run.h"
#include "support/expect.h"
#include "support/loaded_files.h"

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
    ASSERT_NE(::getenv("REMINDERS_PACKAGE_KDE_MODULE"), nullptr)
        << "REMINDERS_PACKAGE_KDE_MODULE names where the package installed KDE's module";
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

TEST_F(Installed, KdeHelperReadsAndChangesAkonadiThroughItsInstalledModule) {
  akonadi::testing::AkonadiSession session;
  std::string why;
  ASSERT_TRUE(session.start(why)) << why;
  akonadi::testing::AkonadiSession::List list;
  ASSERT_TRUE(session.addList("Home", kTodo, false, list, why)) << why;
  const std::string helper = installed("reminders-helper-kde");
  const std::string module =
      fs::weakly_canonical(::getenv("REMINDERS_PACKAGE_KDE_MODULE")).string();
  // Each run loads the installed module and no other, as the dynamic loader accounts for it.
  const fs::path accounts = session.root() / "loader";
  fs::create_directories(accounts);
  int runs = 0;
  auto run = [&](const std::vector<std::string>& args) {
    const fs::path stem = accounts / ("run" + std::to_string(++runs));
    std::vector<std::string> env = session.environment();
    for (const std::string& variable : loaderAccountEnvironment(stem)) env.push_back(variable);
    ChildResult r = runProgram(helper, args, env);
    EXPECT_EQ(loadedFiles(stem, "reminders-helper-kde-akonadi.so"), std::set<std::string>{module})
        << args[0];
    return r;
  };
  const std::string& c = list.collection;
  expectAnswer(
      run({"lists"}),
      R"({"ok":true,"data":[{"id":")" + c + R"(","name":"Home","account":"Home","readOnly":0}]})",
      0);
  // Akonadi numbers the item: the task's identifier is read from the first answer.
  const ChildResult open = run({"open", "--lists", c});
  ASSERT_EQ(open.exitStatus, 0) << open.out << open.err;
  const std::string id = open.answer()["data"][0]["id"];
  ASSERT_EQ(id.substr(0, c.size() + 1), c + "/") << open.out;
  expectAnswer(open,
               R"({"ok":true,"data":[{"id":")" + id + R"(","title":"Pay rent","group":")" + c +
                   R"(","due":"2024-03-10"}]})",
               0);
  expectAnswer(run({"close", "--id", id}), kChanged, 0);
  expectAnswer(run({"open", "--lists", c}), R"({"ok":true,"data":[]})", 0);
}

}  // namespace
}  // namespace reminders::testing
