// The built helper as several hosts would run it at once on one list, beside another program
// that rewrites the same list's files, with helpers killed (SIGKILL) at random moments. After a
// bounded number of rounds every item must still be there under its UID, be a complete version
// (the original, one the writer wrote, or one a helper wrote from either) that the helper reads,
// and the next save must remove the temporary files the killed saves left. Then a peer races its
// own version against single changes: that version is never lost to a change; a program renames
// links onto the temporary files the marker names: none takes an item's place; and, with strace
// holding a save between its swaps, a peer renames two versions in: neither is ever deleted.
//
// The random choices come from one seed, printed with the results; REMINDERS_STRESS_SEED
// repeats a run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/text_files.h"

namespace reminders::stress {
namespace {

namespace fs = std::filesystem;
using reminders::testing::readFile;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 12;
constexpr int kHelpersPerRound = 4;
constexpr int kRounds = 120;
// Rounds stop early once this much time has gone, so slow builds (sanitizers) stay bounded.
constexpr auto kTimeBudget = std::chrono::seconds(30);
constexpr uint64_t kDefaultSeed = 20261218;

std::string itemName(int i) { return "item" + std::to_string(i); }

// An item as the outside writer writes it: CR LF line ends, a due whose zone the file does not
// define (so a forward adds a VTIMEZONE), an alarm that a forward moves; open or completed.
std::string itemFile(int i, int revision, bool completed) {
  std::string s =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//stress writer//EN\r\nBEGIN:VTODO\r\n";
  s += "UID:uid-" + std::to_string(i) + "\r\nDTSTAMP:20240301T100000Z\r\n";
  s += "SUMMARY:Item " + std::to_string(i) + " rev " + std::to_string(revision) + "\r\n";
  s += i % 3 == 0 ? "DUE;VALUE=DATE:20240310\r\n"
                  : (i % 3 == 1 ? "DUE;TZID=Europe/Berlin:20240310T093000\r\n"
                                : "DUE:20240310T083000Z\r\n");
  s += completed ? "STATUS:COMPLETED\r\nCOMPLETED:20240305T120000Z\r\n" : "STATUS:NEEDS-ACTION\r\n";
  s += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:20240310T081500Z\r\nEND:"
       "VALARM\r\n";
  s += "X-STRESS:" + std::string(200 + 40 * i, 'x') + "\r\n";
  s += "END:VTODO\r\nEND:VCALENDAR\r\n";
  return s;
}

std::string readFd(int fd) {
  std::string s;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

// The hidden files of the list other than the outside writer's own: what saves left.
std::vector<std::string> leftFiles(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.starts_with(".") && !name.starts_with(".peer-")) out.push_back(name);
  }
  return out;
}

// One helper process, its standard output and error in memory files.
struct Helper {
  pid_t pid = -1;
  int out = -1, err = -1;
  std::string command;
  Clock::time_point started;
  std::chrono::microseconds took{0};  // spawn to exit
};

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/reminders-stress-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    list_ = base_ / "reminders" / "acct" / "list";
    fs::create_directories(list_);
    env_ = {"XDG_DATA_HOME=" + base_.string(), "HOME=" + base_.string(), "TZ=Europe/Berlin",
            "PATH=/usr/bin:/bin"};
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      env_.push_back(std::string("ASAN_OPTIONS=") + asan);
    if (const char* tsan = std::getenv("TSAN_OPTIONS"))
      env_.push_back(std::string("TSAN_OPTIONS=") + tsan);
    for (int i = 0; i < kItems; ++i) writeAtomically(i, itemFile(i, 0, false));
  }
  void TearDown() override { fs::remove_all(base_); }

  // As a peer saves: a complete file beside the item, renamed over it.
  void writeAtomically(int i, const std::string& content) {
    const fs::path temporary = list_ / (".peer-" + std::to_string(i) + ".tmp");
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << content;
    }
    fs::rename(temporary, list_ / (itemName(i) + ".ics"));
  }

  // Starts the helper with `args`; under the command `wrapper` (a tracer) when it is given.
  Helper start(const std::vector<std::string>& args, const std::vector<std::string>& wrapper = {}) {
    Helper h;
    h.command = args[0] + " " + (args.size() > 2 ? args[2] : "");
    h.out = ::memfd_create("helper-out", 0);
    h.err = ::memfd_create("helper-err", 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, h.out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, h.err, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    h.started = Clock::now();
    std::vector<std::string> argv = wrapper;
    argv.push_back(REMINDERS_HELPER_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> rawArgv, rawEnv;
    for (auto& a : argv) rawArgv.push_back(a.data());
    rawArgv.push_back(nullptr);
    for (auto& e : env_) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    if (::posix_spawn(&h.pid, argv[0].c_str(), &actions, nullptr, rawArgv.data(), rawEnv.data()) !=
        0) {
      h.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return h;
  }

  // Waits for the helper; true when a signal ended it. A helper that ended by itself must have
  // answered a change as its host expects: {"ok":true,...}, status 0, nothing on stderr. Beside
  // a writer that keeps replacing the files (`besideWriter`), a change may instead be refused
  // for that, after the few new starts a change makes on the writer's versions (counted in
  // refusals_).
  bool finish(Helper& h, bool besideWriter = false) {
    int status = 0;
    ::waitpid(h.pid, &status, 0);
    h.took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - h.started);
    const std::string out = readFd(h.out), err = readFd(h.err);
    ::close(h.out);
    ::close(h.err);
    if (WIFSIGNALED(status)) return true;
    if (besideWriter && out == kKeptReplacing && WIFEXITED(status) && WEXITSTATUS(status) == 1) {
      EXPECT_EQ(err, "") << h.command;
      ++refusals_;
      return false;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << h.command << ": " << out << err;
    EXPECT_EQ(out, "{\"ok\":true,\"data\":{\"ok\":true}}\n") << h.command;
    EXPECT_EQ(err, "") << h.command;
    return false;
  }

  // Runs the helper to the end and gives its parsed answer.
  nlohmann::json answer(const std::vector<std::string>& args) {
    Helper h = start(args);
    int status = 0;
    ::waitpid(h.pid, &status, 0);
    const std::string out = readFd(h.out), err = readFd(h.err);
    ::close(h.out);
    ::close(h.err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out << err;
    EXPECT_EQ(err, "");
    return nlohmann::json::parse(out, nullptr, false);
  }

  static constexpr const char* kKeptReplacing =
      "{\"ok\":false,\"code\":\"failed\",\"message\":\"Another program kept replacing the "
      "reminder's file while it was saved, so nothing was saved.\"}\n";

  fs::path base_, list_;
  std::vector<std::string> env_;
  int refusals_ = 0;
};

TEST_F(CrashTest, KilledSavesBesideAWriterLoseNoItemAndLeaveNoBrokenFile) {
  uint64_t seed = kDefaultSeed;
  if (const char* s = std::getenv("REMINDERS_STRESS_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::cout << "seed " << seed << " (REMINDERS_STRESS_SEED repeats it)" << std::endl;
  std::mt19937_64 random(seed);

  // How long a change takes here, from the helpers that ran to their end (the machine's load
  // and the build change it): each kill comes at a random moment of that time.
  std::deque<std::chrono::microseconds> recent;
  auto runTime = [&] {
    std::vector<std::chrono::microseconds> sorted(recent.begin(), recent.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  };
  auto noteRun = [&](const Helper& h) {
    recent.push_back(h.took);
    if (recent.size() > 16) recent.pop_front();
  };
  for (int k = 0; k < 3; ++k) {
    Helper h = start({"close", "--id", "acct/list/" + itemName(k)});
    ASSERT_FALSE(finish(h));
    noteRun(h);
  }
  for (int i = 0; i < 3; ++i) writeAtomically(i, itemFile(i, 0, false));

  // The outside writer: rewrites random items on its own thread until the rounds are over.
  std::atomic<bool> stop{false};
  std::vector<std::atomic<int>> revisions(kItems);
  std::thread writer([&, writerRandom = std::mt19937_64(seed + 1)]() mutable {
    while (!stop) {
      const int i = static_cast<int>(writerRandom() % kItems);
      const int revision = revisions[i] + 1;
      writeAtomically(i, itemFile(i, revision, writerRandom() % 2 == 0));
      revisions[i] = revision;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  int rounds = 0, helpers = 0, kills = 0, leftPeak = 0;
  // One round: helpers changing random items, each killed with probability `killShare` at a
  // random moment of its expected run.
  auto round = [&](double killShare, bool besideWriter) {
    std::vector<Helper> running;
    for (int k = 0; k < kHelpersPerRound; ++k) {
      const std::string id = "acct/list/" + itemName(static_cast<int>(random() % kItems));
      switch (random() % 3) {
        case 0:
          running.push_back(start({"close", "--id", id}));
          break;
        case 1:
          running.push_back(start({"reopen", "--id", id}));
          break;
        default:
          running.push_back(start(
              {"forward", "--id", id, "--due", "2024-04-" + std::to_string(10 + random() % 19)}));
      }
      ASSERT_GT(running.back().pid, 0);
    }
    helpers += kHelpersPerRound;
    const auto span = runTime() + runTime() / 4;
    std::vector<std::pair<Clock::time_point, pid_t>> killAt;
    for (const Helper& h : running) {
      const auto at = h.started + std::chrono::microseconds(random() % (span.count() + 1));
      if (std::uniform_real_distribution<double>(0, 1)(random) < killShare) {
        killAt.emplace_back(at, h.pid);
      }
    }
    std::sort(killAt.begin(), killAt.end());
    for (const auto& [at, pid] : killAt) {
      std::this_thread::sleep_until(at);
      ::kill(pid, SIGKILL);
    }
    for (Helper& h : running) {
      if (finish(h, besideWriter)) {
        ++kills;
      } else {
        noteRun(h);
      }
    }
    leftPeak = std::max(leftPeak, static_cast<int>(leftFiles(list_).size()));
    ++rounds;
  };
  const auto started = Clock::now();
  while (rounds < kRounds && Clock::now() - started < kTimeBudget) round(0.75, true);
  stop = true;
  writer.join();
  // Then, alone, until a kill has left a temporary file for the last save to remove (each save
  // removes what earlier ones left, so most rounds end with none).
  for (int extra = 0; extra < kRounds && leftFiles(list_).empty() &&
                      Clock::now() - started < kTimeBudget + std::chrono::seconds(10);
       ++extra) {
    round(1.0, false);
  }
  const std::vector<std::string> left = leftFiles(list_);
  std::cout << "rounds " << rounds << ", helpers " << helpers << ", killed " << kills
            << ", median change time " << runTime().count()
            << " us, temporary files left before the "
            << "last save " << left.size() << " (at most " << leftPeak << " after a round), "
            << refusals_ << " changes refused as the writer kept replacing their file" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  RecordProperty("rounds", rounds);
  RecordProperty("kills", kills);

  // Every item is there, under its UID, complete, and a version someone wrote.
  std::map<std::string, std::string> titles;
  for (int i = 0; i < kItems; ++i) {
    const std::string file = readFile(list_ / (itemName(i) + ".ics"));
    SCOPED_TRACE(itemName(i) + ":\n" + file);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(file.starts_with("BEGIN:VCALENDAR\r\n"));
    EXPECT_TRUE(file.ends_with("END:VTODO\r\nEND:VCALENDAR\r\n"));
    size_t uids = 0;
    for (size_t at = file.find("\nUID:"); at != std::string::npos;
         at = file.find("\nUID:", at + 1)) {
      ++uids;
    }
    EXPECT_EQ(uids, 1u);
    EXPECT_NE(file.find("\r\nUID:uid-" + std::to_string(i) + "\r\n"), std::string::npos);
    const std::string prefix = "\r\nSUMMARY:Item " + std::to_string(i) + " rev ";
    const size_t summary = file.find(prefix);
    ASSERT_NE(summary, std::string::npos);
    const int revision = std::atoi(file.c_str() + summary + prefix.size());
    EXPECT_LE(revision, revisions[i].load());
    EXPECT_NE(file.find("X-STRESS:" + std::string(200 + 40 * i, 'x') + "\r\n"), std::string::npos);
    titles["acct/list/" + itemName(i)] =
        "Item " + std::to_string(i) + " rev " + std::to_string(revision);
  }

  // The helper reads every one of them: each is open or completed, once, with its title.
  std::map<std::string, std::string> read;
  for (const auto& records :
       {answer({"open"}), answer({"completed", "--since", "1970-01-01T00:00:00Z"})}) {
    ASSERT_TRUE(records.is_object() && records["data"].is_array());
    for (const auto& r : records["data"]) {
      EXPECT_TRUE(read.emplace(r["id"].get<std::string>(), r["title"].get<std::string>()).second)
          << r.dump();
    }
  }
  EXPECT_EQ(read, titles);

  // The next save of the list removes what the killed saves left.
  // (A forward to a day no round uses always writes; a close of a completed item need not.)
  Helper last = start({"forward", "--id", "acct/list/" + itemName(0), "--due", "2024-05-01"});
  EXPECT_FALSE(finish(last));
  EXPECT_EQ(leftFiles(list_), std::vector<std::string>{});
}

// A peer that renames its own version over an item at a random moment of a helper's change of
// it: whether it lands before the helper's rename (the change is made again on it) or after (it
// replaces the helper's), its version is what the item holds afterwards.
TEST_F(CrashTest, APeersVersionRenamedDuringAChangeIsNeverLost) {
  uint64_t seed = kDefaultSeed;
  if (const char* s = std::getenv("REMINDERS_STRESS_SEED")) seed = std::strtoull(s, nullptr, 10);
  std::mt19937_64 random(seed);
  const std::string id = "acct/list/" + itemName(1);
  std::vector<std::chrono::microseconds> times;
  for (int k = 0; k < 5; ++k) {
    Helper h = start({"forward", "--id", id, "--due", "2024-04-1" + std::to_string(k)});
    ASSERT_FALSE(finish(h));
    times.push_back(h.took);
  }
  std::sort(times.begin(), times.end());
  const auto span = times[times.size() / 2];
  constexpr int kRaces = 150;
  const auto started = Clock::now();
  int races = 0;
  for (; races < kRaces && Clock::now() - started < kTimeBudget; ++races) {
    writeAtomically(1, itemFile(1, 0, false));
    Helper h = start({"forward", "--id", id, "--due", "2024-05-0" + std::to_string(1 + races % 9)});
    ASSERT_GT(h.pid, 0);
    std::this_thread::sleep_until(h.started +
                                  std::chrono::microseconds(random() % (span.count() + 1)));
    writeAtomically(1, itemFile(1, 1, false));
    ASSERT_FALSE(finish(h));
    const std::string file = readFile(list_ / (itemName(1) + ".ics"));
    ASSERT_NE(file.find("\r\nSUMMARY:Item 1 rev 1\r\n"), std::string::npos)
        << "race " << races << " (seed " << seed << "):\n"
        << file;
  }
  std::cout << races << " races, median change time " << span.count() << " us" << std::endl;
  EXPECT_EQ(leftFiles(list_), std::vector<std::string>{});
}

// Another program that may write the list folder reads the marker of the save under way and
// renames a symbolic link onto the temporary file it names, once and again: the item never
// becomes that link. A change that answers ok is in the item's regular file; one refused for
// it leaves the item as it was.
TEST_F(CrashTest, ALinkRenamedOntoTheTemporaryFileNeverTakesTheItemsPlace) {
  const fs::path item = list_ / (itemName(1) + ".ics");
  const fs::path victim = base_ / "victim.txt";
  { std::ofstream(victim) << "not a reminder"; }
  std::atomic<bool> stop{false};
  std::atomic<int> planted{0};
  std::thread planter([&] {
    const fs::path link = list_ / ".peer-link";
    std::string last;
    int times = 0;
    char target[256];
    while (!stop) {
      const ssize_t n =
          ::readlink((list_ / ".reminders-save.pending").c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      const std::string temporary(target, static_cast<size_t>(n));
      if (temporary == last && times == 2) continue;
      times = temporary == last ? times + 1 : 1;
      last = temporary;
      fs::remove(link);
      std::error_code error;
      fs::create_symlink(victim, link, error);
      if (::rename(link.c_str(), (list_ / temporary).c_str()) == 0) ++planted;
    }
  });
  constexpr int kChanges = 300;
  const auto started = Clock::now();
  int changes = 0, refused = 0;
  bool completed = false;
  for (; changes < kChanges && Clock::now() - started < kTimeBudget; ++changes) {
    Helper h = start({completed ? "reopen" : "close", "--id", "acct/list/" + itemName(1)});
    ASSERT_GT(h.pid, 0);
    int status = 0;
    ::waitpid(h.pid, &status, 0);
    const std::string out = readFd(h.out), err = readFd(h.err);
    ::close(h.out);
    ::close(h.err);
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(item)))
        << "change " << changes << ": " << out;
    EXPECT_EQ(err, "");
    if (out == "{\"ok\":true,\"data\":{\"ok\":true}}\n") {
      completed = !completed;
    } else {
      ++refused;
      EXPECT_EQ(out,
                "{\"ok\":false,\"code\":\"failed\",\"message\":\"Could not save the reminder: "
                "Another program replaced the temporary file of the save.\"}\n");
    }
    const std::string file = readFile(item);
    ASSERT_NE(file.find("\r\nUID:uid-1\r\n"), std::string::npos) << file;
    ASSERT_EQ(file.find("STATUS:COMPLETED") != std::string::npos, completed)
        << "change " << changes << ": " << out << file;
  }
  stop = true;
  planter.join();
  std::cout << changes << " changes, " << planted << " links planted, " << refused << " refused"
            << std::endl;
  EXPECT_EQ(readFile(victim), "not a reminder");
}

#ifdef REMINDERS_STRACE_PATH
// The first name in `dir` that starts with `prefix` and ends with `suffix`, once there is one
// (waiting at most `bound`); "" if none comes.
std::string awaitName(const fs::path& dir, const std::string& prefix, const std::string& suffix,
                      std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  while (Clock::now() < until) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename();
      if (name.starts_with(prefix) && name.ends_with(suffix)) return name;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return "";
}

// The pid of the only child of `parent` (the helper strace runs), or -1.
pid_t childOf(pid_t parent) {
  std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                   "/children");
  pid_t child = -1;
  return in >> child ? child : -1;
}

// Waits (at most `bound`) until the helper strace runs as the child of `tracer` is stopped in
// the system call `number`; the helper's pid then, else -1.
pid_t awaitSyscall(pid_t tracer, long number, std::chrono::milliseconds bound) {
  const auto until = Clock::now() + bound;
  while (Clock::now() < until) {
    if (const pid_t helper = childOf(tracer); helper > 0) {
      std::ifstream in("/proc/" + std::to_string(helper) + "/syscall");
      long at = -1;
      if (in >> at && at == number) return helper;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return -1;
}

// A helper whose every renameat2 strace delays: a peer renames a version over the item during
// the first swap's delay, so the swap brings that version out, and a second version during the
// delay of the swap back. Run to its end, the helper refuses the change with the second version
// in place and the first kept; killed in that delay, it leaves the next save to put the first
// version back. Either way no version the peer wrote is lost.
TEST_F(CrashTest, PeerVersionsRenamedDuringTheSwapsAreNeverDeleted) {
  const std::vector<std::string> strace{REMINDERS_STRACE_PATH,
                                        "-f",
                                        "-qq",
                                        "-o",
                                        "/dev/null",
                                        "-e",
                                        "trace=renameat2",
                                        "-e",
                                        "inject=renameat2:delay_enter=400000"};
  // Where this process may not trace its children (a container without the right to), there
  // is nothing to delay.
  if (std::system((std::string(REMINDERS_STRACE_PATH) + " -qq -o /dev/null true").c_str()) != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const fs::path item = list_ / (itemName(1) + ".ics");
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "killed before the swap back" : "run to its end");
    // The run to its end needs the peer's second version in before the swap back, within its
    // delay; on a machine too slow for that the case is staged again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      writeAtomically(1, itemFile(1, 0, false));
      Helper h = start({"close", "--id", "acct/list/" + itemName(1)}, strace);
      ASSERT_GT(h.pid, 0);
      // In the delay of the first swap, after the check of the item.
      const pid_t helper = awaitSyscall(h.pid, SYS_renameat2, std::chrono::seconds(20));
      ASSERT_GT(helper, 0);
      writeAtomically(1, itemFile(1, 1, false));
      // The first swap brought the peer's version out under the temporary name.
      const std::string temporary =
          awaitName(list_, ".reminders-save-", ".tmp", std::chrono::seconds(5));
      ASSERT_NE(temporary, "");
      const auto until = Clock::now() + std::chrono::seconds(5);
      while (readFile(list_ / temporary).find("rev 1\r\n") == std::string::npos &&
             Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ASSERT_NE(readFile(list_ / temporary).find("rev 1\r\n"), std::string::npos);
      if (kill) {
        ::kill(helper, SIGKILL);
        ASSERT_TRUE(finish(h));
        // The next save of the list, of another item.
        Helper next = start({"forward", "--id", "acct/list/" + itemName(2), "--due", "2024-05-01"});
        EXPECT_FALSE(finish(next));
        EXPECT_NE(readFile(item).find("\r\nSUMMARY:Item 1 rev 1\r\n"), std::string::npos)
            << readFile(item);
        EXPECT_EQ(leftFiles(list_), std::vector<std::string>{});
        break;
      }
      writeAtomically(1, itemFile(1, 2, false));
      // The swap back exchanges the two names: with a peer's version under the temporary name
      // (the first, or the second once swapped out), the second came in before it; with the
      // helper's own there, after.
      const std::string swapped = readFile(list_ / temporary);
      const bool inTime = swapped.find("rev 1\r\n") != std::string::npos ||
                          swapped.find("rev 2\r\n") != std::string::npos;
      int status = 0;
      ::waitpid(h.pid, &status, 0);
      const std::string out = readFd(h.out), err = readFd(h.err);
      ::close(h.out);
      ::close(h.err);
      EXPECT_EQ(err, "");
      if (!inTime && attempt < 2) {
        for (const std::string& left : leftFiles(list_)) fs::remove(list_ / left);
        continue;
      }
      EXPECT_TRUE(inTime) << "the peer's second version came after the swap back each time";
      EXPECT_EQ(out, kKeptReplacing);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
      EXPECT_EQ(readFile(item), itemFile(1, 2, false));
      const std::vector<std::string> left = leftFiles(list_);
      ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
      EXPECT_EQ(readFile(list_ / left[0]), itemFile(1, 1, false));
      fs::remove(list_ / left[0]);
      break;
    }
  }
}
#endif

}  // namespace
}  // namespace reminders::stress
