#include "fuzz/support/forked_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "answer/answer.h"

// The bounds of the inline 8-bit counters that -fsanitize=fuzzer puts in every instrumented
// object; the linker names the section's ends.
extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
}

namespace reminders::fuzz {
namespace {

struct Server {
  uint8_t* shared = nullptr;  // the last child's counters
  size_t size = 0;
  int request = -1;   // the fuzzer writes payloads here
  int response = -1;  // and reads results here
  bool inChild = false;
};

Server& server() {
  static Server s;
  return s;
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "fork server: %s\n", what);
  std::abort();
}

bool writeExactly(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readExactly(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeString(int fd, std::string_view s) {
  const uint64_t size = s.size();
  return writeExactly(fd, &size, sizeof size) && writeExactly(fd, s.data(), s.size());
}

bool readString(int fd, std::string& s) {
  uint64_t size = 0;
  if (!readExactly(fd, &size, sizeof size)) return false;
  s.resize(size);
  return readExactly(fd, s.data(), size);
}

// The server's loop: one child per payload, until the fuzzer's end closes the request pipe.
[[noreturn]] void serve(ChildBody body, int request, int response) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Server& s = server();
  for (std::string payload; readString(request, payload);) {
    const ChildResult r = testing::runCallInChild([&] {
      // What the server had counted before the fork is not the child's.
      if (s.shared != nullptr) std::memset(__start___sancov_cntrs, 0, s.size);
      s.inChild = true;
      body(payload);
    });
    const int32_t status[2] = {r.exitStatus, r.signal};
    if (!writeExactly(response, status, sizeof status) || !writeString(response, r.out) ||
        !writeString(response, r.err)) {
      break;
    }
  }
  ::_exit(0);
}

}  // namespace

bool startForkServer(ChildBody body) {
  Server& s = server();
  if (s.request >= 0) broken("started twice");
  if (+__start___sancov_cntrs != nullptr && +__stop___sancov_cntrs > +__start___sancov_cntrs) {
    s.size = static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
    void* m = ::mmap(nullptr, s.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) broken("no shared memory for the counters");
    s.shared = static_cast<uint8_t*>(m);
  }
  int toServer[2], fromServer[2];
  if (::pipe2(toServer, O_CLOEXEC) != 0 || ::pipe2(fromServer, O_CLOEXEC) != 0) broken("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) broken("fork");
  if (pid == 0) {
    ::close(toServer[1]);
    ::close(fromServer[0]);
    serve(body, toServer[0], fromServer[1]);
  }
  ::close(toServer[0]);
  ::close(fromServer[1]);
  s.request = toServer[1];
  s.response = fromServer[0];
  // A server that died must fail the input, not end the fuzzer by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

ChildResult runCounted(std::string_view payload) {
  Server& s = server();
  if (s.request < 0) broken("not started");
  if (s.shared != nullptr) std::memset(s.shared, 0, s.size);
  ChildResult r;
  int32_t status[2];
  if (!writeString(s.request, payload) || !readExactly(s.response, status, sizeof status) ||
      !readString(s.response, r.out) || !readString(s.response, r.err)) {
    broken("the server went away");
  }
  r.exitStatus = status[0];
  r.signal = status[1];
  if (s.shared != nullptr) {
    for (size_t i = 0; i < s.size; ++i) {
      const unsigned sum = unsigned{__start___sancov_cntrs[i]} + s.shared[i];
      __start___sancov_cntrs[i] = static_cast<uint8_t>(std::min(sum, 255u));
    }
  }
  return r;
}

void require(bool ok, const std::string& what, const ChildResult& r) {
  if (ok) return;
  std::fprintf(stderr, "%s\nexit %d, signal %d\nstdout: %s\nstderr: %s\n", what.c_str(),
               r.exitStatus, r.signal, r.out.c_str(), r.err.c_str());
  std::abort();
}

void requireOneAnswer(const ChildResult& r) {
  require(r.signal == 0 && (r.exitStatus == 0 || r.exitStatus == 1), "the run did not answer", r);
  require(r.err.empty(), "the run wrote on standard error", r);
  require(
      !r.out.empty() && r.out.back() == '\n' && std::count(r.out.begin(), r.out.end(), '\n') == 1,
      "the answer is not exactly one line", r);
  if (r.out == kFallbackLine) {
    require(r.exitStatus == 1, "the fallback line came with exit status 0", r);
    return;
  }
  const Json answer = Json::parse(r.out.substr(0, r.out.size() - 1), nullptr, false);
  require(answer.is_object() && answer.contains("ok") && answer["ok"].is_boolean(),
          "the answer is not a JSON object with \"ok\"", r);
  require(answer.dump() + "\n" == r.out, "the answer is not compact JSON", r);
  require(answer["ok"].get<bool>() == (r.exitStatus == 0), "\"ok\" and the exit status disagree",
          r);
}

}  // namespace reminders::fuzz

// Every answer of the helper ends the process here (std::_Exit). In a child of the server the
// counters go to the fuzzer's process first; then the process ends as glibc's _Exit ends it.
extern "C" void _Exit(int status) noexcept {
  const reminders::fuzz::Server& s = reminders::fuzz::server();
  if (s.inChild && s.shared != nullptr) std::memcpy(s.shared, __start___sancov_cntrs, s.size);
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}
