// Runs the helper's real entry point in a child process and captures what the host would see.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/deadlines.h"
#include "support/fake_store.h"

namespace reminders::testing {

// Deadlines for tests: long enough never to pass by accident, short enough to fail fast.
inline constexpr Deadlines kTestDeadlines{std::chrono::seconds(10), std::chrono::seconds(10)};

struct ChildResult {
  std::string out;            // standard output, byte for byte
  std::string err;            // standard error
  int exitStatus = -1;        // -1 when the child did not exit normally
  int signal = 0;             // the signal that ended it, if one did
  std::vector<Json> records;  // what the double recorded, in order

  // The answer line parsed (the output without its final line feed).
  Json answer() const;
  // The records of one event ("storeCreated", "request", "fetch", "save", ...).
  std::vector<Json> recordsOf(const std::string& event) const;
};

// Environment variables set in the child before the run ("TZ" also resets the process's default
// time zone, as a fresh process would read it).
using ChildEnv = std::map<std::string, std::string>;

// Runs runHelper with `args` after the program name, against `platform`.
ChildResult runInChild(FakePlatform& platform, const std::vector<std::string>& args,
                       const Deadlines& deadlines = kTestDeadlines, const ChildEnv& env = {});

// As runInChild, with the whole argument vector given (entry 0 included; may be empty).
ChildResult runInChildArgv(FakePlatform& platform, const std::vector<std::string>& argv,
                           const Deadlines& deadlines = kTestDeadlines, const ChildEnv& env = {});

// Runs `body` in a child process with its standard output and error captured. A body that
// returns instead of ending the process exits with kReturnedStatus.
inline constexpr int kReturnedStatus = 99;
ChildResult runCallInChild(const std::function<void()>& body, const ChildEnv& env = {});

// Where a program's standard output goes.
enum class Output {
  kCaptured,  // a pipe the test reads (ChildResult::out)
  kClosed,    // no descriptor 1 at all
  kFull,      // /dev/full: every write fails with ENOSPC
};

// What a program is started under besides its arguments and environment, for runs that meet
// the limits of the system.
struct ProcessLimits {
  // Resource limits (RLIMIT_*), soft and hard alike.
  std::vector<std::pair<int, rlim_t>> resources;
  std::optional<mode_t> umask;
  // When the tests run as root, whom neither permission bits nor the process limit stop: run as
  // a user of no one else (see plainUser), from a copy of the program that user may reach
  // wherever the tests' own folder is. A plain user runs as itself.
  bool asPlainUser = false;
  Output output = Output::kCaptured;
};

// The exit status of a child that could not take on the limits it was given (no unused user to
// become, or no right to become it).
inline constexpr int kLimitsRefused = 126;

// The user and group a run with `asPlainUser` has, for giving it the files it is to read. For
// root: a user and group id that no account names and that only this test process's children
// use (derived from its process id), so a process limit counts no one else's processes; for
// anyone else, that user.
struct PlainUser {
  uid_t uid;
  gid_t gid;
};
std::optional<PlainUser> plainUser();

// Runs the program at `path` in a child process, as its host would: `args` after its name,
// exactly `env` as its environment ("NAME=value" entries) and `input` on standard input;
// captured as runCallInChild captures. A program that cannot be started exits with 127. With
// `limits` it starts with no descriptors open but the three standard ones.
ChildResult runProgram(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& input = "",
                       const std::optional<ProcessLimits>& limits = std::nullopt);

}  // namespace reminders::testing
