// KDE's helper as `cmake --install` puts it under a prefix: the installed helper finds the module
// where the install put it, relative to its own folder, and loads no other (the build folder's
// stays beside the built helper).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "store/akonadi/akonadi_session.h"
#include "support/child_run.h"
#include "support/expect.h"
#include "support/loaded_files.h"

namespace reminders::akonadi::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::expectAnswer;
using reminders::testing::loadedFiles;
using reminders::testing::loaderAccountEnvironment;
using reminders::testing::runProgram;

constexpr const char* kModule = "reminders-helper-kde-akonadi.so";

TEST(KdeInstall, TheInstalledHelperLoadsTheModuleItsInstallPutBelowThePrefix) {
  AkonadiSession s;
  const fs::path prefix = s.root() / "prefix";
  const auto install =
      runProgram(REMINDERS_CMAKE_PATH, {"--install", REMINDERS_BUILD_DIR, "--prefix", prefix},
                 {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
  // Wherever below the prefix the install rule puts the module, but not beside the helper,
  // where the helper would find it without its installed lookup.
  std::vector<fs::path> modules;
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    if (entry.path().filename() == kModule) modules.push_back(entry.path());
  }
  ASSERT_EQ(modules.size(), 1u) << ::testing::PrintToString(modules);
  EXPECT_NE(modules[0].parent_path(), prefix / "bin");

  std::string why;
  ASSERT_TRUE(s.start(why)) << why;
  AkonadiSession::List list;
  ASSERT_TRUE(s.addList("Home",
                        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//tests//EN\r\n"
                        "END:VCALENDAR\r\n",
                        false, list, why))
      << why;
  const fs::path stem = s.root() / "loader" / "lists";
  fs::create_directories(stem.parent_path());
  std::vector<std::string> env = s.environment();
  for (const std::string& variable : loaderAccountEnvironment(stem)) env.push_back(variable);
  expectAnswer(runProgram((prefix / "bin/reminders-helper-kde").string(), {"lists"}, env),
               R"({"ok":true,"data":[{"id":")" + list.collection +
                   R"(","name":"Home","account":"Home","readOnly":0}]})",
               0);
  EXPECT_EQ(loadedFiles(stem, kModule), std::set<std::string>{fs::canonical(modules[0])});
}

}  // namespace
}  // namespace reminders::akonadi::testing
