#include "support/child_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/timezone.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>

#include "cli/run.h"
#include "time/system_zone.h"

namespace reminders::testing {
namespace {

// A child still running after this long is killed, so a hang fails the test instead of the suite.
constexpr unsigned kChildLimitSeconds = 60;

// A read-write file with no name, for what a child writes and its parent reads back (a
// temporary file unlinked at once: memfd_create exists on Linux only). Throws when none can be
// made.
int anonymousFile() {
  char path[] = "/tmp/reminders-child-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  ::unlink(path);
  return fd;
}

std::string readAll(int fd) {
  std::string s;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}

}  // namespace

Json ChildResult::answer() const {
  if (out.empty() || out.back() != '\n') return nullptr;
  return Json::parse(out.substr(0, out.size() - 1), nullptr, /*allow_exceptions=*/false);
}

std::vector<Json> ChildResult::recordsOf(const std::string& event) const {
  std::vector<Json> found;
  for (const auto& r : records) {
    if (r.value("event", "") == event) found.push_back(r);
  }
  return found;
}

ChildResult runInChild(FakePlatform& platform, const std::vector<std::string>& args,
                       const Deadlines& deadlines, const ChildEnv& env) {
  std::vector<std::string> argv{"reminders-helper"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runInChildArgv(platform, argv, deadlines, env);
}

ChildResult runInChildArgv(FakePlatform& platform, const std::vector<std::string>& argv,
                           const Deadlines& deadlines, const ChildEnv& env) {
  const int recordFd = anonymousFile();
  platform.recordFd = recordFd;
  ChildResult result = runCallInChild(
      [&] {
        std::vector<const char*> raw;
        for (const auto& a : argv) raw.push_back(a.c_str());
        raw.push_back(nullptr);
        runHelper(static_cast<int>(argv.size()), raw.data(), platform, deadlines);
      },
      env);
  std::istringstream lines(readAll(recordFd));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) result.records.push_back(Json::parse(line));
  }
  ::close(recordFd);
  platform.recordFd = -1;
  return result;
}

ChildResult runCallInChild(const std::function<void()>& body, const ChildEnv& env) {
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0) throw std::runtime_error("pipe");

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::alarm(kChildLimitSeconds);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (env.contains("TZ")) {
      ::tzset();
      // The parent may already have read the zone; a fresh process would read it anew.
      reloadProcessZone();
      icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
    }
    body();
    // A body that returns instead of answering is a fault the test must see.
    std::_Exit(kReturnedStatus);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  ChildResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
        continue;
      }
      ::close(fds[k].fd);
      fds[k].fd = -1;
      --open;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::optional<PlainUser> plainUser() {
  if (::geteuid() != 0) return PlainUser{::geteuid(), ::getegid()};
  // Above every id an installation hands out, and one per live test process (process ids stay
  // below 2^22).
  constexpr uint32_t kFirstUnused = 0x50000000;
  static const std::optional<PlainUser> user = []() -> std::optional<PlainUser> {
    const auto id = static_cast<uid_t>(kFirstUnused + static_cast<uint32_t>(::getpid()));
    if (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr) return std::nullopt;
    return PlainUser{id, static_cast<gid_t>(id)};
  }();
  return user;
}

namespace {

// Copies of programs in a folder every user may search, for runs as the plain user: the tests'
// own folder may be one it cannot reach (a clone in root's home). Removed when the test process
// ends.
class ReachableCopies {
 public:
  ~ReachableCopies() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // The path of a copy of the program at `path` that anyone may run; empty when none could be
  // made.
  std::string of(const std::string& path) {
    const auto found = copies_.find(path);
    if (found != copies_.end()) return found->second;
    if (folder_.empty()) {
      char pattern[] = "/tmp/reminders-programs-XXXXXX";
      if (::mkdtemp(pattern) == nullptr || ::chmod(pattern, 0755) != 0) return "";
      folder_ = pattern;
    }
    const std::string copy = folder_ + "/" + std::to_string(copies_.size()) + "-" +
                             std::filesystem::path(path).filename().string();
    // A program anyone may run already is linked there (no copy of tens of MB per test), when
    // the two folders share a file system; any other is copied and made so.
    struct stat st {};
    const bool runnable = ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0005) == 0005;
    if (!runnable || ::link(path.c_str(), copy.c_str()) != 0) {
      std::error_code error;
      std::filesystem::copy_file(path, copy, error);
      if (error || ::chmod(copy.c_str(), 0755) != 0) return "";
    }
    return copies_[path] = copy;
  }

 private:
  std::string folder_;
  std::map<std::string, std::string> copies_;
};

std::string reachableCopy(const std::string& path) {
  static ReachableCopies copies;
  return copies.of(path);
}

// In the child, just before it becomes the program: false when a limit cannot be taken on.
bool takeOn(const ProcessLimits& limits, const std::optional<PlainUser>& user) {
  // Every descriptor but the standard three (close_range is Linux's only): none can be open at
  // or above the soft limit.
  rlimit open{};
  const int most = ::getrlimit(RLIMIT_NOFILE, &open) == 0 && open.rlim_cur != RLIM_INFINITY
                       ? static_cast<int>(std::min<rlim_t>(open.rlim_cur, 1 << 20))
                       : 1 << 16;
  for (int fd = 3; fd < most; ++fd) ::close(fd);
  if (limits.umask) ::umask(*limits.umask);
  if (limits.asPlainUser && ::geteuid() == 0) {
    // The group first: once the user is given up, so is the right to change groups.
    if (!user || ::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 ||
        ::setuid(user->uid) != 0) {
      return false;
    }
  }
  // After the user changes: a process limit counts the processes of the real user.
  for (const auto& [resource, value] : limits.resources) {
    const rlimit limit{value, value};
    if (::setrlimit(resource, &limit) != 0) return false;
  }
  return true;
}

}  // namespace

ChildResult runProgram(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& input,
                       const std::optional<ProcessLimits>& limits) {
  const int in = anonymousFile();
  if (::write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("write");
  }
  ::lseek(in, 0, SEEK_SET);
  std::string program = path;
  // Both made here, in the test's own process: the user's id derives from its process id.
  std::optional<PlainUser> user;
  if (limits && limits->asPlainUser && ::geteuid() == 0) {
    program = reachableCopy(path);
    user = plainUser();
  }
  ChildResult result = runCallInChild([&] {
    ::dup2(in, STDIN_FILENO);
    if (limits && limits->output == Output::kClosed) ::close(STDOUT_FILENO);
    if (limits && limits->output == Output::kFull) {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) std::_Exit(kLimitsRefused);
      ::close(full);
    }
    std::vector<const char*> argv{path.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::vector<const char*> envp;
    for (const auto& e : env) envp.push_back(e.c_str());
    envp.push_back(nullptr);
    if (program.empty() || (limits && !takeOn(*limits, user))) std::_Exit(kLimitsRefused);
    ::execve(program.c_str(), const_cast<char* const*>(argv.data()),
             const_cast<char* const*>(envp.data()));
    std::_Exit(127);
  });
  ::close(in);
  return result;
}

}  // namespace reminders::testing
