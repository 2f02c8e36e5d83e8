#include "store/akonadi/akonadi_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace reminders::akonadi::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kServerName = "org.freedesktop.Akonadi";
constexpr const char* kControlName = "org.freedesktop.Akonadi.Control";

// The process groups of every daemon that runs, for the signal handler.
constexpr int kMaxGroups = 64;
std::atomic<pid_t> groups[kMaxGroups];

void remember(pid_t group) {
  for (auto& g : groups) {
    pid_t empty = 0;
    if (g.compare_exchange_strong(empty, group)) return;
  }
}

void forget(pid_t group) {
  for (auto& g : groups) {
    pid_t expected = group;
    g.compare_exchange_strong(expected, 0);
  }
}

// A test process ended by a signal ends its daemons first.
void killAllAndReraise(int sig) {
  for (auto& g : groups) {
    const pid_t group = g.load();
    if (group > 0) ::killpg(group, SIGKILL);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS}) {
      ::signal(sig, killAllAndReraise);
    }
    // A test process that ends normally (a failed ASSERT in a destructor-less path included)
    // ends them too.
    std::atexit([] {
      for (auto& g : groups) {
        const pid_t group = g.load();
        if (group > 0) ::killpg(group, SIGKILL);
      }
    });
  });
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<const char*> pointers(const std::vector<std::string>& v) {
  std::vector<const char*> p;
  for (const auto& s : v) p.push_back(s.c_str());
  p.push_back(nullptr);
  return p;
}

GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

void disconnect(GDBusConnection* bus) {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

bool nameOwned(GDBusConnection* bus, const char* name) {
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

}  // namespace

AkonadiSession::AkonadiSession() {
  installHandlers();
  // Short, for the sockets' paths; under /tmp whatever the test's own folder is.
  char pattern[] = "/tmp/akonadi-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  for (const char* d : {"home", "config", "data", "cache", "runtime", "lists"}) {
    fs::create_directories(root_ / d);
  }
  fs::permissions(root_ / "runtime", fs::perms::owner_all);
  writeFile(root_ / "config" / "akonadi" / "akonadiserverrc", "[%General]\nDriver=QSQLITE3\n");
  busAddress_ = "unix:path=" + (root_ / "runtime" / "bus").string();
}

AkonadiSession::~AkonadiSession() {
  stop();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::vector<std::string> AkonadiSession::environment(const std::string& tz) const {
  return {"HOME=" + (root_ / "home").string(),
          "XDG_CONFIG_HOME=" + (root_ / "config").string(),
          "XDG_DATA_HOME=" + (root_ / "data").string(),
          "XDG_CACHE_HOME=" + (root_ / "cache").string(),
          "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
          "AKONADI_DISABLE_AGENT_AUTOSTART=true",
          "QT_QPA_PLATFORM=offscreen",
          "PATH=/usr/bin:/bin",
          "LANG=C.UTF-8",
          "TZ=" + tz};
}

pid_t AkonadiSession::spawn(const std::vector<std::string>& argv, const std::string& log) {
  const std::vector<std::string> env = environment();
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

bool AkonadiSession::awaitName(const char* name, pid_t pid, std::string& why) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  GDBusConnection* bus = nullptr;
  bool up = false;
  while (!up && std::chrono::steady_clock::now() < limit) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      forget(pid);
      why = std::string(name ? name : "the bus") +
            " ended at start: " + readFile(root_ / "daemons.log") + readFile(root_ / "bus.log");
      if (bus != nullptr) disconnect(bus);
      return false;
    }
    if (bus == nullptr && fs::exists(root_ / "runtime" / "bus")) bus = connect(busAddress_);
    up = bus != nullptr && (name == nullptr || nameOwned(bus, name));
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (bus != nullptr) disconnect(bus);
  if (!up)
    why = std::string(name ? name : "the bus") +
          " did not come up: " + readFile(root_ / "daemons.log");
  return up;
}

bool AkonadiSession::start(std::string& why, bool busOnly) {
  const fs::path config = root_ / "bus.conf";
  std::error_code ignored;
  fs::remove(root_ / "runtime" / "bus", ignored);
  writeFile(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>" +
                busAddress_ +
                "</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  bus_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork"}, "bus.log");
  if (!awaitName(nullptr, bus_, why)) return false;
  return busOnly || startServer(why);
}

bool AkonadiSession::startServer(std::string& why) {
  control_ = spawn({"/usr/bin/akonadi_control"}, "daemons.log");
  controlIsChild_ = true;
  return awaitName(kServerName, control_, why);
}

int AkonadiSession::runTool(const std::vector<std::string>& argv, std::string& out) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const auto a = pointers(argv);
  const std::vector<std::string> env = environment();
  const auto e = pointers(env);
  const std::string logPath = (root_ / "tools.log").string();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A tool that hangs (akonadictl waiting for a server that never answers) ends all the same.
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

bool AkonadiSession::addList(const std::string& name, const std::string& ics, bool readOnly,
                             List& list, std::string& why) {
  static int serial = 0;
  list.file = root_ / "lists" / ("list" + std::to_string(++serial) + ".ics");
  writeFile(list.file, ics);
  std::vector<std::string> argv{AKONADI_SETUP_PATH, "add-ical", list.file.string(), name};
  if (readOnly) argv.push_back("read-only");
  std::string out;
  if (runTool(argv, out) != 0) {
    why = "akonadi_setup add-ical failed: " + readFile(root_ / "tools.log");
    return false;
  }
  std::istringstream in(out);
  in >> list.collection >> list.resource;
  if (list.collection.empty() || list.resource.empty()) {
    why = "akonadi_setup said: " + out;
    return false;
  }
  return true;
}

bool AkonadiSession::disable(const std::string& collection, std::string& why) {
  std::string out;
  if (runTool({AKONADI_SETUP_PATH, "disable", collection}, out) == 0) return true;
  why = "akonadi_setup disable failed: " + readFile(root_ / "tools.log");
  return false;
}

bool AkonadiSession::sync(const std::string& resource, std::string& why) {
  std::string out;
  if (runTool({AKONADI_SETUP_PATH, "sync", resource}, out) == 0) return true;
  why = "akonadi_setup sync failed: " + readFile(root_ / "tools.log");
  return false;
}

bool AkonadiSession::adoptServer() {
  GDBusConnection* bus = connect(busAddress_);
  if (bus == nullptr) return false;
  // The server is a child of akonadi_control, in its process group; its name may be owned a
  // moment before the control service's.
  guint32 pid = 0;
  for (int i = 0; i < 300 && pid == 0; ++i) {
    for (const char* name : {kServerName, kControlName}) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (reply == nullptr) continue;
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
      break;
    }
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  disconnect(bus);
  const pid_t group = pid != 0 ? ::getpgid(static_cast<pid_t>(pid)) : -1;
  if (group <= 0) return false;
  remember(group);
  control_ = group;
  controlIsChild_ = false;
  return true;
}

void AkonadiSession::stopGroup(pid_t& group, bool isChild) {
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
  // Whatever is left of the group (the server, the resources) goes with it.
  ::killpg(group, SIGKILL);
  if (isChild) {
    int status = 0;
    ::waitpid(group, &status, 0);
  }
  forget(group);
  group = -1;
}

void AkonadiSession::stopServer() {
  if (control_ <= 0) return;
  // The server's own stop first, so it ends its resources and its database cleanly; then its
  // group, whatever the stop left of it (a TERM of the control process alone would leave every
  // resource running).
  ::killpg(control_, SIGCONT);
  std::string out;
  const std::vector<std::string> stop{"/usr/bin/akonadictl", "stop"};
  runTool(stop, out);
  stopGroup(control_, controlIsChild_);
}

void AkonadiSession::stop() {
  stopServer();
  stopGroup(bus_, true);
}

void AkonadiSession::pauseServer(bool paused) {
  if (control_ > 0) ::killpg(control_, paused ? SIGSTOP : SIGCONT);
}

void AkonadiSession::killServer() {
  if (control_ <= 0) return;
  ::killpg(control_, SIGKILL);
  if (controlIsChild_) {
    int status = 0;
    ::waitpid(control_, &status, 0);
  }
  forget(control_);
  control_ = -1;
}

}  // namespace reminders::akonadi::testing
