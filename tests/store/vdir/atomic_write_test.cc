// The replacement of an item through a temporary file, with other programs renaming files into
// the list between its steps: nothing they renamed over the item is ever deleted, and nothing
// but the file the helper wrote is swapped onto the item.
#include "store/vdir/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "store/vdir/directory.h"
#include "store_fixture.h"

namespace reminders::vdir::testing {
namespace {

namespace fs = std::filesystem;

class AtomicWriteTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    write("l/t.ics", "original");
    dir_ = Fd(::open(path("l").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_.valid());
  }

  FileIdentity identity(const std::string& name) const {
    struct stat st;
    EXPECT_EQ(::fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0) << name;
    return FileIdentity::of(st);
  }

  // As a sync tool or task manager saves: a whole new file renamed over the item.
  void peerWrites(const std::string& content) const {
    write("l/.peer.tmp", content);
    fs::rename(path("l/.peer.tmp"), path("l/t.ics"));
  }

  // The name of the temporary file of the write under way.
  std::string temporary() const {
    for (const auto& e : fs::directory_iterator(path("l"))) {
      const std::string name = e.path().filename();
      if (name.starts_with(".reminders-save-") && name.ends_with(".tmp")) return name;
    }
    ADD_FAILURE() << "no temporary file";
    return "";
  }

  // Replaces t.ics, expected as it is now, by "mine"; `atStep` is called at each step.
  Outcome replace(Written& outcome, const std::function<void(WriteStep)>& atStep) const {
    return replaceFile(dir_.get(), "t.ics", "mine", identity("t.ics"), outcome, atStep);
  }

  // What the list folder holds, name by name: a file's content, "->target" for a link, "?" for
  // anything else (never opened: a FIFO would block the read).
  std::map<std::string, std::string> listed() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(path("l"))) {
      const std::string name = e.path().filename();
      out[name] = e.is_symlink()        ? "->" + fs::read_symlink(e.path()).string()
                  : e.is_regular_file() ? read("l/" + name)
                                        : "?";
    }
    return out;
  }

  // The contents of the list's files, whatever their names.
  std::vector<std::string> contents() const {
    std::vector<std::string> out;
    for (const auto& [name, content] : listed()) out.push_back(content);
    std::sort(out.begin(), out.end());
    return out;
  }

  Fd dir_;
};

// A peer renames one version over the item between the check and the swap, and a second one
// between the swap and the swap back: the second is what the item holds, the first is kept,
// and the write says that the file kept being replaced.
TEST_F(AtomicWriteTest, ASecondPeerVersionDuringTheSwapBackIsPutInPlaceAndNothingIsLost) {
  Written outcome = Written::kDone;
  const Outcome written = replace(outcome, [&](WriteStep step) {
    if (step == WriteStep::kChecked) peerWrites("peer 1");
    if (step == WriteStep::kSwapped) peerWrites("peer 2");
  });
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_EQ(outcome, Written::kReplacedAgain);
  EXPECT_EQ(read("l/t.ics"), "peer 2");
  EXPECT_EQ(contents(), (std::vector<std::string>{"peer 1", "peer 2"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(path("l/.reminders-save.pending"))));
}

// A write killed between the swap and what follows it leaves the next write to finish or undo
// it: the old version it swapped out goes, a peer's version it swapped out is put back, and a
// link it swapped in gives the item's place back to the old version.
TEST_F(AtomicWriteTest, AWriteKilledAfterTheSwapIsFinishedOrUndoneByTheNext) {
  struct Case {
    const char* name;
    std::function<void()> beforeTheSwap;
    std::string item;  // what t.ics holds after the next write
  };
  const Case cases[] = {
      {"the old version swapped out", [] {}, "mine"},
      {"a peer's version swapped out", [&] { peerWrites("peer 1"); }, "peer 1"},
      {"a link swapped in",
       [&] {
         fs::create_symlink(path("l/u.ics"), path("l/.planted"));
         fs::rename(path("l/.planted"), path("l") / temporary());
       },
       "original"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("l"));
    write("l/t.ics", "original");
    write("l/u.ics", "other");
    dir_ = Fd(::open(path("l").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Written outcome;
      (void)replace(outcome, [&](WriteStep step) {
        if (step == WriteStep::kChecked) c.beforeTheSwap();
        if (step == WriteStep::kSwapped) ::_exit(42);
      });
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42);

    // The next write, of another item of the list.
    Written outcome = Written::kDone;
    const Outcome written = replaceFile(dir_.get(), "u.ics", "other, changed", identity("u.ics"),
                                        outcome, [](WriteStep) {});
    ASSERT_TRUE(written.ok()) << written.message();
    EXPECT_EQ(outcome, Written::kDone);
    const std::map<std::string, std::string> expected{{"t.ics", c.item},
                                                      {"u.ics", "other, changed"}};
    EXPECT_EQ(listed(), expected);
  }
}

// Renamed onto the temporary name again while the swap has put the old version there, another
// program's link takes nothing with it: the old version has a name of the write's own.
TEST_F(AtomicWriteTest, TheVersionSwappedOutOutlivesARenameOntoTheTemporaryName) {
  write("victim.txt", "not to be written");
  const auto plant = [&] {
    fs::create_symlink(path("victim.txt"), path("l/.planted"));
    fs::rename(path("l/.planted"), path("l") / temporary());
  };
  Written outcome = Written::kDone;
  const Outcome written = replace(outcome, [&](WriteStep step) {
    if (step == WriteStep::kChecked || step == WriteStep::kSwapped) plant();
  });
  EXPECT_EQ(written.message(), "Another program replaced the temporary file of the save.");
  EXPECT_EQ(listed(), (std::map<std::string, std::string>{{"t.ics", "original"}}));
  EXPECT_EQ(read("victim.txt"), "not to be written");
}

// What another program renames onto the temporary name between the check and the swap is not
// left in the item's place: the item is as it was, the write fails, the link's target is
// untouched.
TEST_F(AtomicWriteTest, WhatReplacesTheTemporaryFileRightBeforeTheSwapIsNeverLeftOnTheItem) {
  write("victim.txt", "not to be written");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"symbolic link", [&](const fs::path& p) { fs::create_symlink(path("victim.txt"), p); }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("l"));
    write("l/t.ics", "original");
    dir_ = Fd(::open(path("l").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Written outcome = Written::kDone;
    const Outcome written = replace(outcome, [&](WriteStep step) {
      if (step != WriteStep::kChecked) return;
      c.make(path("l/.planted"));
      fs::rename(path("l/.planted"), path("l") / temporary());
    });
    EXPECT_FALSE(written.ok());
    EXPECT_EQ(written.message(), "Another program replaced the temporary file of the save.");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path("l/t.ics"))));
    EXPECT_EQ(listed(), (std::map<std::string, std::string>{{"t.ics", "original"}}));
    EXPECT_EQ(read("victim.txt"), "not to be written");
  }
}

// The same for a new file, renamed to a name that is free.
TEST_F(AtomicWriteTest, WhatReplacesTheTemporaryFileOfANewFileIsNeverLeftUnderItsName) {
  write("victim.txt", "not to be written");
  FileIdentity made;
  const Outcome written =
      createFile(dir_.get(), "n.ics", "new", "t.ics", made, [&](WriteStep step) {
        if (step != WriteStep::kChecked) return;
        fs::create_symlink(path("victim.txt"), path("l/.planted"));
        fs::rename(path("l/.planted"), path("l") / temporary());
      });
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(written.message(), "Another program replaced the temporary file of the save.");
  EXPECT_EQ(listed(), (std::map<std::string, std::string>{{"t.ics", "original"}}));
  EXPECT_EQ(read("victim.txt"), "not to be written");
}

}  // namespace
}  // namespace reminders::vdir::testing
