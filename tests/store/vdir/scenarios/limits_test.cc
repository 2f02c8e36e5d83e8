// The built helper at the limits of the system, as the host sees it: huge files, no thread to
// start, no descriptor to open, files it may not read, a restrictive umask, instants at the
// edge of the calendar. Each run must give one clear answer line and nothing on standard error.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "../store_fixture.h"
#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::vdir::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::ChildResult;
using reminders::testing::expectAnswer;
using reminders::testing::kChanged;
using reminders::testing::kLimitsRefused;
using reminders::testing::kNotFound;
using reminders::testing::kReadOnly;
using reminders::testing::plainUser;
using reminders::testing::ProcessLimits;
using reminders::testing::runProgram;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

const std::string kMilk = todoFile("SUMMARY:Milk\nDUE;VALUE=DATE:20240311\n");
const std::string kDone = todoFile("SUMMARY:Done\nCOMPLETED:20240312T081500Z\n");

std::string openLine(const std::string& records) {
  return R"({"ok":true,"data":[)" + records + "]}";
}
const std::string kMilkRecord =
    R"({"id":"a/l/milk","title":"Milk","group":"a/l","due":"2024-03-11"})";
const std::string kDoneRecord =
    R"({"id":"a/l/done","title":"Done","group":"a/l","completedAt":"2024-03-12T08:15:00.000Z"})";

// A reminder file of exactly `size` bytes that reads as a reminder: padded with X- lines, which
// every reader keeps and none looks at.
std::string paddedReminder(size_t size) {
  const std::string head = "BEGIN:VCALENDAR\nVERSION:2.0\nBEGIN:VTODO\nUID:big\nSUMMARY:Big\n";
  const std::string tail = "END:VTODO\nEND:VCALENDAR\n";
  std::string out = head;
  const std::string line = "X-PAD:" + std::string(66, 'p') + "\n";
  while (out.size() + line.size() + tail.size() <= size) out += line;
  const size_t rest = size - out.size() - tail.size();
  if (rest > 0) out += "X-P:" + std::string(rest - 5, 'p') + "\n";
  return out + tail;
}

class LimitsTest : public StoreTest {
 protected:
  ChildResult run(const std::vector<std::string>& args,
                  const std::optional<ProcessLimits>& limits = std::nullopt,
                  const std::string& dataHome = "") const {
    return runProgram(REMINDERS_HELPER_PATH, args,
                      {"XDG_DATA_HOME=" + (dataHome.empty() ? base_.string() : dataHome),
                       "TZ=Europe/Berlin", "LANG=C.UTF-8"},
                      "", limits);
  }

  // A file of `size` bytes that takes no room on disk.
  void sparse(const std::string& relative, uint64_t size) const {
    const auto p = path(relative);
    fs::create_directories(p.parent_path());
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }

  // Gives the whole folder to the user a plain-user run has; false when there is none.
  bool handToPlainUser() const {
    const auto user = plainUser();
    if (!user) return false;
    for (const auto& e : fs::recursive_directory_iterator(base_)) {
      if (::lchown(e.path().c_str(), user->uid, user->gid) != 0) return false;
    }
    return ::lchown(base_.c_str(), user->uid, user->gid) == 0;
  }
};

TEST_F(LimitsTest, AHugeDisplayNameCountsAsAbsentAndIsNeverRead) {
  write("a/l/milk.ics", kMilk);
  sparse("a/displayname", 40 * kGiB);
  sparse("a/l/displayname", 40 * kGiB);
  expectAnswer(run({"lists"}),
               R"({"ok":true,"data":[{"id":"a/l","name":"l","account":"a","readOnly":0}]})", 0);
  expectAnswer(run({"open"}), openLine(kMilkRecord), 0);
  expectAnswer(run({"close", "--id", "a/l/milk"}), kChanged, 0);
}

TEST_F(LimitsTest, ADisplayNameCountsUpTo64KiB) {
  const auto padded = [](size_t size) { return "Title" + std::string(size - 5, ' '); };
  write("a/displayname", padded(64 * 1024));
  write("a/l/displayname", padded(64 * 1024 + 1));
  write("a/l/milk.ics", kMilk);
  expectAnswer(run({"lists"}),
               R"({"ok":true,"data":[{"id":"a/l","name":"l","account":"Title","readOnly":0}]})", 0);
}

TEST_F(LimitsTest, AnItemOver16MiBIsSkippedLikeOneThatDoesNotParse) {
  const std::string atLimit = paddedReminder(16 * 1024 * 1024);
  const std::string over = paddedReminder(16 * 1024 * 1024 + 1);
  ASSERT_EQ(atLimit.size(), 16u * 1024 * 1024);
  write("a/l/milk.ics", kMilk);
  write("a/l/big.ics", atLimit);
  write("a/l/huge.ics", over);
  sparse("a/l/sparse.ics", 40 * kGiB);
  expectAnswer(
      run({"open"}),
      openLine(R"({"id":"a/l/big","title":"Big","group":"a/l","due":null},)" + kMilkRecord), 0);
  for (const char* id : {"a/l/huge", "a/l/sparse"}) {
    SCOPED_TRACE(id);
    expectAnswer(run({"close", "--id", id}), kNotFound, 1);
    expectAnswer(run({"forward", "--id", id, "--due", "2024-03-12"}), kNotFound, 1);
  }
  EXPECT_EQ(read("a/l/huge.ics"), over);
  EXPECT_EQ(fs::file_size(path("a/l/sparse.ics")), 40 * kGiB);
}

// Each way of leaving the helper no thread to start.
struct ThreadLimit {
  const char* name;
  ProcessLimits limits;
  bool underSanitizers;  // whether the limit leaves a sanitized program room to run at all
  friend void PrintTo(const ThreadLimit& c, std::ostream* os) { *os << c.name; }
};

class NoThread : public LimitsTest, public ::testing::WithParamInterface<ThreadLimit> {
 protected:
  void SetUp() override {
    LimitsTest::SetUp();
    if (kSanitized && !GetParam().underSanitizers) {
      GTEST_SKIP() << "a sanitizer's own memory does not fit the limit";
    }
    write("a/l/milk.ics", kMilk);
    write("a/l/done.ics", kDone);
    if (GetParam().limits.asPlainUser) {
      ASSERT_TRUE(handToPlainUser());
    }
  }

  // Skips when this system refuses the limits themselves.
  ChildResult limited(const std::vector<std::string>& args, const std::string& dataHome = "") {
    ChildResult r = run(args, GetParam().limits, dataHome);
    if (r.exitStatus == kLimitsRefused) {
      ADD_FAILURE() << "the limits could not be set";
    }
    return r;
  }
};

TEST_P(NoThread, AQueryRunsOnTheCallingThread) {
  expectAnswer(limited({"open"}), openLine(kMilkRecord), 0);
  expectAnswer(limited({"completed", "--since", "2024-03-01T00:00:00Z"}), openLine(kDoneRecord), 0);
}

TEST_P(NoThread, ARequestAnswersFailed) {
  const std::string dataHome = (base_ / "new").string();
  expectAnswer(limited({"request"}, dataHome),
               R"({"ok":false,"code":"failed","message":"Could not start the access request: )"
               R"(Resource temporarily unavailable."})",
               1);
  EXPECT_FALSE(fs::exists(dataHome));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, NoThread,
    ::testing::Values(
        // One process for the user, and the helper is it.
        ThreadLimit{"ProcessLimit", {{{RLIMIT_NPROC, 1}}, std::nullopt, true}, true},
        // Room for the program, none for a thread's stack.
        ThreadLimit{"AddressSpace",
                    {{{RLIMIT_STACK, 1 * kGiB}, {RLIMIT_AS, kGiB / 2}}, std::nullopt, false},
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// Eight MiB for data: enough for the helper, not for reading a 15 MiB item, on a reader or on the
// helper's own thread.
TEST_F(LimitsTest, OutOfMemoryIsAFailure) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own memory does not fit the limit";
  write("a/l/big.ics", paddedReminder(15 * 1024 * 1024));
  const ProcessLimits eightMiB{{{RLIMIT_DATA, 8 * 1024 * 1024}}, std::nullopt, false};
  expectAnswer(run({"open"}, eightMiB),
               R"({"ok":false,"code":"failed","message":"Could not read the local store: )"
               R"(Cannot allocate memory."})",
               1);
  expectAnswer(run({"close", "--id", "a/l/big"}, eightMiB),
               R"({"ok":false,"code":"failed","message":"The helper ran out of memory."})", 1);
}

// A stack limit below the helper's floor is refused before anything is read or written; a
// repeating close, whose libical rules take some 20 KiB of stack, ran out of it below that.
TEST_F(LimitsTest, AStackBelowTheFloorIsAFailure) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own frames do not fit the limits";
  const std::string daily = todoFile(
      "SUMMARY:Daily\nDTSTART;TZID=Europe/Berlin:20240101T090000\n"
      "DUE;TZID=Europe/Berlin:20240101T090000\nRRULE:FREQ=DAILY\n");
  write("a/l/daily.ics", daily);
  const std::string refused =
      R"({"ok":false,"code":"failed","message":"The helper needs a stack of at least 256 KiB )"
      R"((ulimit -s) and was given less."})";
  // Below some 16 KiB the program cannot start at all, at random with where the kernel puts the
  // stack: nothing can answer there.
  for (const rlim_t kib : {16, 20, 255}) {
    SCOPED_TRACE(std::to_string(kib) + " KiB");
    const ProcessLimits stack{{{RLIMIT_STACK, kib * 1024}}, std::nullopt, false};
    expectAnswer(run({"close", "--id", "a/l/daily"}, stack), refused, 1);
    expectAnswer(run({"status"}, stack), refused, 1);
  }
  EXPECT_EQ(read("a/l/daily.ics"), daily);
  const ProcessLimits floor{{{RLIMIT_STACK, 256 * 1024}}, std::nullopt, false};
  expectAnswer(run({"close", "--id", "a/l/daily"}, floor), kChanged, 0);
}

// Address space limits from the least the helper starts in to where it reads on every thread:
// wherever memory runs out (the program's start, a reader's stack or buffers, the merge, the
// answer), each run answers one whole line: the full answer, or "failed" with exit status 1.
// The limits are the same on every run; REMINDERS_MEMORY_SWEEP_RUNS sets how many (48 unless
// set; a long sweep by hand: REMINDERS_MEMORY_SWEEP_RUNS=1000 vdir_tests
// --gtest_filter='*AddressSpaceSweep*').
TEST_F(LimitsTest, AddressSpaceSweepGivesOneAnswerLineEachRun) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own memory does not fit the limits";
  // Records beyond one 64 KiB piece of the answer; zones of the files' own, alarms, completions.
  const std::string ownZone =
      "BEGIN:VTIMEZONE\nTZID:My Zone\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
      "TZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n";
  for (int list = 0; list < 4; ++list) {
    for (int i = 0; i < 400; ++i) {
      const bool own = i % 5 == 0;
      std::string todo = "BEGIN:VTODO\nUID:u" + std::to_string(list * 1000 + i) +
                         "\nSUMMARY:Reminder " + std::to_string(i) +
                         ", with a title long enough to fill the answer\n" +
                         (i % 2 ? "DUE;TZID=Europe/Berlin:20240310T093000\n"
                                : "DUE;VALUE=DATE:20240311\n");
      if (i % 2 == 0) {
        todo += std::string("STATUS:COMPLETED\nCOMPLETED;TZID=") +
                (own ? "My Zone" : "Europe/Berlin") + ":20240312T081500\n";
      }
      todo += "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240310T081500Z\n"
              "END:VALARM\nEND:VTODO\n";
      write("a/l" + std::to_string(list) + "/item" + std::to_string(i) + ".ics",
            "BEGIN:VCALENDAR\nVERSION:2.0\n" + (own ? ownZone : "") + todo + "END:VCALENDAR\n");
    }
  }
  const std::vector<std::vector<std::string>> commands = {
      {"open"}, {"completed", "--since", "2024-03-01T00:00:00Z"}};
  std::vector<std::string> full;
  for (const auto& command : commands) {
    const ChildResult r = run(command);
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    ASSERT_GT(r.out.size(), 64u * 1024);
    full.push_back(r.out);
  }
  const auto limited = [&](const std::vector<std::string>& command, uint64_t bytes) {
    return run(command, ProcessLimits{{{RLIMIT_AS, bytes}}, std::nullopt, false});
  };
  // The least address space, in MiB, in which the program starts and answers `status`.
  constexpr uint64_t kMiB = 1024 * 1024;
  uint64_t low = 1, high = 1024;
  ASSERT_EQ(limited({"status"}, high * kMiB).exitStatus, 0);
  while (low < high) {
    const uint64_t mid = (low + high) / 2;
    if (limited({"status"}, mid * kMiB).exitStatus == 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  // From there to where eight readers have their stacks and buffers, at points spread evenly
  // with an offset of their own below a MiB (a fixed sequence, the same every run).
  const char* asked = std::getenv("REMINDERS_MEMORY_SWEEP_RUNS");
  const int runs = asked != nullptr ? std::max(1, std::atoi(asked)) : 48;
  const uint64_t from = high * kMiB, span = 640 * kMiB;
  uint64_t noise = 12345;
  int answered = 0, failed = 0;
  std::vector<std::string> faults;
  for (int i = 0; i < runs; ++i) {
    noise = noise * 6364136223846793005ull + 1442695040888963407ull;
    const uint64_t bytes = from + span * static_cast<uint64_t>(i) / static_cast<uint64_t>(runs) +
                           ((noise >> 33) % kMiB & ~uint64_t{4095});
    const size_t which = static_cast<size_t>(i) % commands.size();
    const ChildResult r = limited(commands[which], bytes);
    const auto answer = r.answer();
    const bool oneLine = !r.out.empty() && r.out.find('\n') == r.out.size() - 1;
    const bool whole = r.exitStatus == 0 && r.out == full[which];
    const bool failedAnswer = r.exitStatus == 1 && oneLine && answer.is_object() &&
                              answer.value("ok", true) == false &&
                              answer.value("code", "") == "failed";
    if (r.signal == 0 && r.err.empty() && (whole || failedAnswer)) {
      ++(whole ? answered : failed);
      continue;
    }
    faults.push_back(commands[which][0] + " at " + std::to_string(bytes) + " bytes: exit " +
                     std::to_string(r.exitStatus) + ", signal " + std::to_string(r.signal) +
                     ", out " + r.out.substr(0, 200) + ", err " + r.err.substr(0, 200));
  }
  std::printf("address space sweep from %llu MiB: %d runs, %d whole answers, %d failed\n",
              static_cast<unsigned long long>(high), runs, answered, failed);
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// Five descriptors: the three standard ones, the root and one more.
TEST_F(LimitsTest, OutOfDescriptorsIsAFailureNotAnEmptyStore) {
  write("a/l/milk.ics", kMilk);
  write("a/l/done.ics", kDone);
  const ProcessLimits five{{{RLIMIT_NOFILE, 5}}, std::nullopt, false};
  const std::vector<std::vector<std::string>> commands = {
      {"lists"},
      {"open"},
      {"open", "--lists", "a/l"},
      {"completed", "--since", "2024-03-01T00:00:00Z"},
      {"close", "--id", "a/l/milk"},
      {"reopen", "--id", "a/l/done"},
      {"forward", "--id", "a/l/milk", "--due", "2024-03-12"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : ""));
    const ChildResult r = run(command, five);
    const auto answer = r.answer();
    ASSERT_TRUE(answer.is_object()) << r.out;
    EXPECT_EQ(answer.value("code", ""), "failed") << r.out;
    EXPECT_NE(answer.value("message", "").find(": Too many open files."), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 1);
  }
  EXPECT_EQ(read("a/l/milk.ics"), kMilk);
  EXPECT_EQ(read("a/l/done.ics"), kDone);
}

// A file size limit below what a save writes: the write fails (EFBIG) and the save with it,
// instead of the limit's signal ending the helper without an answer.
TEST_F(LimitsTest, AFileSizeLimitFailsTheSave) {
  const std::string series =
      todoFile("SUMMARY:Water\nDUE;VALUE=DATE:20240311\nRRULE:FREQ=WEEKLY\n");
  write("a/l/milk.ics", kMilk);
  write("a/l/water.ics", series);
  const ProcessLimits small{{{RLIMIT_FSIZE, 64}}, std::nullopt, false};
  const std::vector<std::vector<std::string>> changes = {
      {"close", "--id", "a/l/milk"},
      {"forward", "--id", "a/l/milk", "--due", "2024-03-12"},
      {"close", "--id", "a/l/water"}};
  for (const auto& change : changes) {
    SCOPED_TRACE(change[0] + " " + change[2]);
    const ChildResult r = run(change, small);
    const auto answer = r.answer();
    ASSERT_TRUE(answer.is_object()) << r.out << " signal " << r.signal;
    EXPECT_EQ(answer.value("code", ""), "failed") << r.out;
    EXPECT_NE(answer.value("message", "").find(": File too large."), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitStatus, 1);
  }
  EXPECT_EQ(read("a/l/milk.ics"), kMilk);
  EXPECT_EQ(read("a/l/water.ics"), series);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(path("a/l"))) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"milk.ics", "water.ics"}));
}

// A standard output that takes nothing: nothing can be said, and the exit status says that
// much, whatever the answer was; standard error stays empty.
TEST_F(LimitsTest, AnAnswerThatCannotBeWrittenEndsWithStatusOne) {
  write("a/l/milk.ics", kMilk);
  const std::vector<std::vector<std::string>> commands = {
      {"status"}, {"lists"}, {"open"}, {"close", "--id", "a/l/nothing"}, {"nonsense"}};
  for (const auto output : {reminders::testing::Output::kClosed,
                            reminders::testing::Output::kFull}) {
    ProcessLimits limits;
    limits.output = output;
    for (const auto& command : commands) {
      SCOPED_TRACE(command[0] + (output == reminders::testing::Output::kFull ? " to /dev/full"
                                                                            : " to nothing"));
      const ChildResult r = run(command, limits);
      EXPECT_EQ(r.exitStatus, 1) << "signal " << r.signal;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    }
  }
  // A change is made though its answer is lost.
  ProcessLimits full;
  full.output = reminders::testing::Output::kFull;
  EXPECT_EQ(run({"close", "--id", "a/l/milk"}, full).exitStatus, 1);
  expectAnswer(run({"open"}), openLine(""), 0);
}

// The soft limit of open descriptors of this process, and so of the helpers it starts, lowered
// for as long as the object lives.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  rlim_t hard() const { return saved_.rlim_max; }

 private:
  rlimit saved_{};
};

// More lists than the soft descriptor limit allows open descriptors: the folder of each list
// stays open while its items are read.
TEST_F(LimitsTest, MoreListsThanTheSoftDescriptorLimitAreRead) {
  constexpr int kLists = 1100;
  const SoftDescriptorLimit soft(1024);
  if (soft.hard() < kLists + 64) GTEST_SKIP() << "the hard limit is below the lists";
  std::string open, completed;
  for (int i = 0; i < kLists; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "l%04d", i);
    const std::string list = std::string("a/") + name;
    write(list + "/milk.ics", kMilk);
    write(list + "/done.ics", kDone);
    const std::string sep = i == 0 ? "" : ",";
    open += sep + R"({"id":")" + list + R"(/milk","title":"Milk","group":")" + list +
            R"(","due":"2024-03-11"})";
    completed += sep + R"({"id":")" + list + R"(/done","title":"Done","group":")" + list +
                 R"(","completedAt":"2024-03-12T08:15:00.000Z"})";
  }
  expectAnswer(run({"open"}), openLine(open), 0);
  expectAnswer(run({"completed", "--since", "2024-03-01T00:00:00Z"}), openLine(completed), 0);
}

// Every number of descriptors from too few to start to enough: each command gives one answer,
// a failure is one sentence with one full stop and changes no file.
TEST_F(LimitsTest, EveryDescriptorLimitGivesOneAnswerWithOneFullStop) {
  // A sanitizer's checks of the helper need descriptors of their own, and report on standard
  // error when the helper has used up the last one.
  if (kSanitized) GTEST_SKIP() << "a sanitizer's own descriptors do not fit the limits";
  write("a/displayname", "Account");
  write("a/l/displayname", "List");
  const std::vector<std::vector<std::string>> commands = {
      {"lists"},
      {"open"},
      {"open", "--lists", "a/l"},
      {"completed", "--since", "2024-03-01T00:00:00Z"},
      {"close", "--id", "a/l/milk"},
      {"reopen", "--id", "a/l/done"}};
  int failures = 0;
  for (rlim_t descriptors = 4; descriptors <= 16; ++descriptors) {
    for (const auto& command : commands) {
      SCOPED_TRACE(std::to_string(descriptors) + " descriptors, " + command[0] +
                   (command.size() > 1 ? " " + command[2] : ""));
      write("a/l/milk.ics", kMilk);
      write("a/l/done.ics", kDone);
      const ChildResult r =
          run(command, ProcessLimits{{{RLIMIT_NOFILE, descriptors}}, std::nullopt, false});
      EXPECT_EQ(r.err, "");
      ASSERT_TRUE(r.out.ends_with("\n") && r.out.find('\n') == r.out.size() - 1) << r.out;
      const auto answer = r.answer();
      ASSERT_TRUE(answer.is_object()) << r.out;
      if (answer.value("ok", true)) {
        EXPECT_EQ(r.exitStatus, 0) << r.out;
        continue;
      }
      ++failures;
      EXPECT_EQ(r.exitStatus, 1) << r.out;
      const std::string message = answer.value("message", "");
      EXPECT_TRUE(message.ends_with(".") && !message.ends_with("..")) << r.out;
      EXPECT_NE(message.find(": Too many open files."), std::string::npos) << r.out;
      // The store's failure is told once, not once again by each layer around it.
      EXPECT_EQ(message.find("Could not"), message.rfind("Could not")) << r.out;
      EXPECT_EQ(read("a/l/milk.ics"), kMilk);
      EXPECT_EQ(read("a/l/done.ics"), kDone);
    }
  }
  // The sweep reached the limits where reading fails.
  EXPECT_GT(failures, 0);
}

// An identifier with a part too long for a file name names nothing, as one that is not there.
TEST_F(LimitsTest, AnIdentifierPartTooLongForAFileNameNamesNothing) {
  write("a/l/milk.ics", kMilk);
  // 252 bytes fit a file name, but not with ".ics" after them.
  const std::string tooLong(300, 'x'), tooLongWithSuffix(252, 'x');
  const std::vector<std::string> items = {"a/l/" + tooLong, "a/l/" + tooLongWithSuffix,
                                          "a/" + tooLong + "/milk", tooLong + "/l/milk"};
  for (const std::string& id : items) {
    SCOPED_TRACE(id.size());
    expectAnswer(run({"close", "--id", id}), kNotFound, 1);
    expectAnswer(run({"forward", "--id", id, "--due", "2024-03-12"}), kNotFound, 1);
  }
  for (const std::string& list : {"a/" + tooLong, tooLong + "/l"}) {
    SCOPED_TRACE(list.size());
    expectAnswer(run({"open", "--lists", list}), openLine(""), 0);
    expectAnswer(run({"open", "--lists", list + ",a/l"}), openLine(kMilkRecord), 0);
    expectAnswer(run({"completed", "--since", "2024-03-01T00:00:00Z", "--lists", list}),
                 openLine(""), 0);
  }
  EXPECT_EQ(read("a/l/milk.ics"), kMilk);
}

// Titles are read from regular files only: a displayname that is a socket, a FIFO or a device
// is no title, and the folder goes by its name.
TEST_F(LimitsTest, ADisplayNameThatIsNoRegularFileIsNoTitle) {
  struct Case {
    const char* name;
    std::function<int(const char*)> make;  // the errno of making it, 0 when made
  };
  const auto made = [](int result) { return result == 0 ? 0 : errno; };
  const Case cases[] = {
      {"socket",
       [&](const char* p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p);
         const int bound =
             made(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
         ::close(fd);
         return bound;
       }},
      {"FIFO", [&](const char* p) { return made(::mkfifo(p, 0644)); }},
      {"device", [&](const char* p) { return made(::mknod(p, S_IFCHR | 0644, ::makedev(1, 3))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("a"));
    write("a/l/milk.ics", kMilk);
    // A socket's path must fit its address: the folder is reached by a short one.
    const fs::path cwd = fs::current_path();
    fs::current_path(root_);
    const int account = c.make("a/displayname"), list = c.make("a/l/displayname");
    fs::current_path(cwd);
    if (account == EPERM) GTEST_SKIP() << "no right to make a " << c.name;
    ASSERT_EQ(account, 0);
    ASSERT_EQ(list, 0);
    expectAnswer(run({"lists"}),
                 R"({"ok":true,"data":[{"id":"a/l","name":"l","account":"a","readOnly":0}]})", 0);
    expectAnswer(run({"open"}), openLine(kMilkRecord), 0);
    expectAnswer(run({"close", "--id", "a/l/milk"}), kChanged, 0);
  }
}

// Run as a plain user: a reminder it may not read (0000) beside one it may, and a list it may
// search but not list (0300).
class Permission : public LimitsTest {
 protected:
  void SetUp() override {
    LimitsTest::SetUp();
    write("a/l/milk.ics", kMilk);
    write("a/l/secret.ics", todoFile("SUMMARY:Secret\nCOMPLETED:20240312T081500Z\n"));
    write("a/closed/x.ics", todoFile("SUMMARY:Behind\n"));
    ASSERT_TRUE(handToPlainUser()) << "no plain user to run as";
    ::chmod(path("a/l/secret.ics").c_str(), 0);
    ::chmod(path("a/closed").c_str(), 0300);
  }
  ChildResult asPlainUser(const std::vector<std::string>& args) const {
    ChildResult r = run(args, ProcessLimits{{}, std::nullopt, true});
    EXPECT_NE(r.exitStatus, kLimitsRefused) << "could not run as a plain user";
    return r;
  }
};

TEST_F(Permission, ReadCommandsSkipWhatTheyMayNotReadAndKeepTheList) {
  expectAnswer(asPlainUser({"lists"}),
               R"({"ok":true,"data":[)"
               R"({"id":"a/closed","name":"closed","account":"a","readOnly":1},)"
               R"({"id":"a/l","name":"l","account":"a","readOnly":0}]})",
               0);
  expectAnswer(asPlainUser({"open"}), openLine(kMilkRecord), 0);
  expectAnswer(asPlainUser({"open", "--lists", "a/closed,a/l"}), openLine(kMilkRecord), 0);
  expectAnswer(asPlainUser({"completed", "--since", "2024-03-01T00:00:00Z"}), openLine(""), 0);
}

TEST_F(Permission, AChangeOfAnItemItMayNotReadFailsWithTheSystemsWords) {
  const std::string denied =
      R"({"ok":false,"code":"failed","message":"Could not read the reminder \"a/l/secret\": )"
      R"(Permission denied."})";
  expectAnswer(asPlainUser({"reopen", "--id", "a/l/secret"}), denied, 1);
  expectAnswer(asPlainUser({"forward", "--id", "a/l/secret", "--due", "2024-03-12"}), denied, 1);
  // An item of a list it may not list can be found, but not changed.
  expectAnswer(asPlainUser({"close", "--id", "a/closed/x"}), kReadOnly, 1);
  expectAnswer(asPlainUser({"close", "--id", "a/l/milk"}), kChanged, 0);
}

TEST_F(LimitsTest, RequestUnderARestrictiveUmaskMakesTheRootSearchable) {
  ASSERT_TRUE(handToPlainUser());
  const fs::path dataHome = base_ / "data";
  const ChildResult r = run({"request"}, ProcessLimits{{}, 0177, true}, dataHome.string());
  expectAnswer(r, R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
  for (const fs::path& made : {dataHome, dataHome / "reminders"}) {
    struct stat st;
    ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
  }
}

// A completion in year 0 at Tokyo's local mean time (UTC+09:18:59) lies in year -1 in UTC, one
// at the end of 9999 in Samoa's UTC-11 lies in year 10000.
TEST_F(LimitsTest, EveryCompletedAtReadsBackAsSince) {
  write("a/l/early.ics", todoFile("SUMMARY:Early\nCOMPLETED;TZID=Asia/Tokyo:00000101T000000\n"));
  write("a/l/late.ics",
        todoFile("SUMMARY:Late\nCOMPLETED;TZID=Pacific/Pago_Pago:99991231T230000\n"));
  const std::string early =
      R"({"id":"a/l/early","title":"Early","group":"a/l","completedAt":"-0001-12-31T14:41:01.000Z"})";
  const std::string late =
      R"({"id":"a/l/late","title":"Late","group":"a/l","completedAt":"+10000-01-01T10:00:00.000Z"})";
  expectAnswer(run({"completed", "--since", "-0100-01-01T00:00:00Z"}), openLine(early + "," + late),
               0);
  expectAnswer(run({"completed", "--since", "-0001-12-31T14:41:01.000Z"}),
               openLine(early + "," + late), 0);
  expectAnswer(run({"completed", "--since", "-0001-12-31T14:41:01.001Z"}), openLine(late), 0);
  expectAnswer(run({"completed", "--since", "+10000-01-01T10:00:00.000Z"}), openLine(late), 0);
}

}  // namespace
}  // namespace reminders::vdir::testing
