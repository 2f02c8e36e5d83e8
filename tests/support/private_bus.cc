#include "support/private_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/text_files.h"

namespace reminders::testing {
namespace {

namespace fs = std::filesystem;

// The process groups of every daemon that runs, for the signal handler and the exit.
constexpr int kMaxGroups = 64;
std::atomic<pid_t> groups[kMaxGroups];

void forget(pid_t group) {
  for (auto& g : groups) {
    pid_t expected = group;
    g.compare_exchange_strong(expected, 0);
  }
}

void killAll() {
  for (auto& g : groups) {
    const pid_t group = g.load();
    if (group > 0) ::killpg(group, SIGKILL);
  }
}

// A test process ended by a signal ends its daemons first.
void killAllAndReraise(int sig) {
  killAll();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS}) {
      ::signal(sig, killAllAndReraise);
    }
    // A test process that ends normally past a destructor (a failed ASSERT in a static's path
    // included) ends them too.
    std::atexit(killAll);
  });
}

std::vector<const char*> pointers(const std::vector<std::string>& v) {
  std::vector<const char*> p;
  for (const auto& s : v) p.push_back(s.c_str());
  p.push_back(nullptr);
  return p;
}

}  // namespace

PrivateBus::PrivateBus(const char* prefix, const std::vector<std::string>& folders) {
  installHandlers();
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  for (const char* d : {"home", "config", "data", "cache", "runtime"}) {
    fs::create_directories(root_ / d);
  }
  for (const std::string& d : folders) fs::create_directories(root_ / d);
  fs::permissions(root_ / "runtime", fs::perms::owner_all);
  busAddress_ = "unix:path=" + (root_ / "runtime" / "bus").string();
}

PrivateBus::~PrivateBus() {
  stopBus();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<std::string> PrivateBus::baseEnvironment() const {
  return {"HOME=" + (root_ / "home").string(),
          "XDG_CONFIG_HOME=" + (root_ / "config").string(),
          "XDG_DATA_HOME=" + (root_ / "data").string(),
          "XDG_CACHE_HOME=" + (root_ / "cache").string(),
          "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress_};
}

bool PrivateBus::startBus(std::string& why, const std::vector<std::string>& env,
                          const fs::path& serviceFolder) {
  const fs::path config = root_ / "bus.conf";
  std::error_code ignored;
  fs::remove(root_ / "runtime" / "bus", ignored);
  writeFile(
      config,
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
      "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>" +
          busAddress_ + "</listen><auth>EXTERNAL</auth>" +
          (serviceFolder.empty() ? std::string()
                                 : "<servicedir>" + serviceFolder.string() + "</servicedir>") +
          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  bus_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork"}, env,
               "bus.log");
  return awaitName(nullptr, bus_, why);
}

pid_t PrivateBus::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& log) {
  const std::string logPath = (root_ / log).string();
  const auto a = pointers(argv);
  const auto e = pointers(env);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(a[0], const_cast<char* const*>(a.data()), const_cast<char* const*>(e.data()));
    std::_Exit(127);
  }
  ::setpgid(pid, pid);
  remember(pid);
  return pid;
}

int PrivateBus::runTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& log, std::string& out) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const auto a = pointers(argv);
  const auto e = pointers(env);
  const std::string logPath = (root_ / log).string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A tool that hangs (waiting for a daemon that never answers) ends all the same.
    ::alarm(60);
    const int in = ::open("/dev/null", O_RDONLY);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(in, STDIN_FILENO);
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::close(pipeFds[0]);
    ::execve(a[0], const_cast<char* const*>(a.data()), const_cast<char* const*>(e.data()));
    std::_Exit(127);
  }
  ::close(pipeFds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PrivateBus::awaitName(const char* name, pid_t pid, std::string& why) {
  const std::string what = name != nullptr ? name : "the bus";
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  GDBusConnection* bus = nullptr;
  bool up = false;
  while (!up && std::chrono::steady_clock::now() < limit) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      forget(pid);
      why = what + " ended at start: " + readFile(root_ / "daemons.log") +
            readFile(root_ / "bus.log");
      if (bus != nullptr) disconnect(bus);
      return false;
    }
    if (bus == nullptr && fs::exists(root_ / "runtime" / "bus")) bus = connect();
    up = bus != nullptr && (name == nullptr || nameOwned(bus, name));
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (bus != nullptr) disconnect(bus);
  if (!up) why = what + " did not come up: " + readFile(root_ / "daemons.log");
  return up;
}

bool PrivateBus::awaitNamesGone(const std::vector<std::string>& names) {
  GDBusConnection* bus = connect();
  if (bus == nullptr) return true;  // no bus, no owner
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < limit) {
    gone = true;
    for (const std::string& name : names) gone = gone && !nameOwned(bus, name.c_str());
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  disconnect(bus);
  return gone;
}

GDBusConnection* PrivateBus::connect(GError** error) const {
  return g_dbus_connection_new_for_address_sync(
      busAddress_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

void PrivateBus::disconnect(GDBusConnection* bus) {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

bool PrivateBus::nameOwned(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

void PrivateBus::stopGroup(pid_t& group, bool isChild) {
  if (group <= 0) return;
  ::killpg(group, SIGCONT);
  ::killpg(group, SIGTERM);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    int status = 0;
    if (isChild ? ::waitpid(group, &status, WNOHANG) == group : ::kill(group, 0) != 0) break;
    if (std::chrono::steady_clock::now() > limit) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whatever is left of the group (what the daemon started in it) goes with it.
  killGroup(group, isChild);
}

void PrivateBus::killGroup(pid_t& group, bool isChild) {
  if (group <= 0) return;
  ::killpg(group, SIGKILL);
  if (isChild) {
    int status = 0;
    ::waitpid(group, &status, 0);
  }
  forget(group);
  group = -1;
}

void PrivateBus::pauseGroup(pid_t group, bool paused) {
  if (group > 0) ::killpg(group, paused ? SIGSTOP : SIGCONT);
}

void PrivateBus::remember(pid_t group) {
  for (auto& g : groups) {
    pid_t empty = 0;
    if (g.compare_exchange_strong(empty, group)) return;
  }
}

}  // namespace reminders::testing
