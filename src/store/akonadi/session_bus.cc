#include "store/akonadi/session_bus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "gio/session_bus.h"

extern char** environ;

namespace reminders::akonadi {
namespace {

std::string instanceSuffix() {
  const char* instance = std::getenv("AKONADI_INSTANCE");
  if (instance == nullptr || instance[0] == '\0') return "";
  return std::string(".") + instance;
}

// Drops every message of GLib: the helper writes nothing but its answer.
GLogWriterOutput dropLog(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

// The session bus (gio/session_bus.h: GIO's shared connection, a new reference), or null.
GDBusConnection* sessionBus() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { g_log_set_writer_func(dropLog, nullptr, nullptr); });
  bool timedOut = false;
  GDBusConnection* bus = gio::sessionBus(timedOut);
  // One more reference, never dropped: GIO keeps its shared connection only while someone holds
  // it, and the access check and the store's start ask on the same one.
  static std::once_flag held;
  if (bus != nullptr) std::call_once(held, [bus] { g_object_ref(bus); });
  return bus;
}

// GIO's shared connection is kept by the process (see sessionBus), so the next question of the
// run asks on it instead of connecting again.
void closeBus(GDBusConnection* bus) { g_object_unref(bus); }

// Set when the server was seen running in this run: the store's start does not ask again what
// the access check asked a moment before.
std::atomic<bool> serverSeen{false};

StoreReach reachOn(GDBusConnection* bus) {
  const gio::NameAnswers owners = gio::namesHaveOwners(bus, {serverName(), controlName()});
  if (!owners.answered) return StoreReach::kNoBus;
  if (owners.holds[0]) {
    serverSeen = true;
    return StoreReach::kServerThere;
  }
  if (owners.holds[1]) return StoreReach::kControlThere;
  const gio::NameAnswers startable = gio::activatableNames(bus, {controlName()});
  if (!startable.answered) return StoreReach::kNoBus;
  return startable.holds[0] ? StoreReach::kControlThere : StoreReach::kMissing;
}

// Starts akonadi_control in a session of its own, its standard descriptors on /dev/null and no
// other descriptor of the helper's; its process id in `pid`. False when it cannot be started.
bool spawnControl(pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  std::vector<std::string> args{"akonadi_control"};
  if (const char* instance = std::getenv("AKONADI_INSTANCE");
      instance != nullptr && instance[0] != '\0') {
    args.push_back("--instance");
    args.push_back(instance);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc =
      ::posix_spawnp(&pid, "akonadi_control", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // Waited for only while the helper waits for the server: it goes on after the helper ends,
  // reparented to init then.
  return rc == 0;
}

}  // namespace

std::string serverName() { return "org.freedesktop.Akonadi" + instanceSuffix(); }
std::string controlName() { return "org.freedesktop.Akonadi.Control" + instanceSuffix(); }

StoreReach storeReach() {
  GDBusConnection* bus = sessionBus();
  if (bus == nullptr) return StoreReach::kNoBus;
  const StoreReach reach = reachOn(bus);
  closeBus(bus);
  return reach;
}

ServerStart ensureServer(std::chrono::milliseconds bound) {
  if (serverSeen) return ServerStart::kRunning;
  const auto limit = std::chrono::steady_clock::now() + bound;
  GDBusConnection* bus = sessionBus();
  if (bus == nullptr) return ServerStart::kNoBus;
  gio::NameAnswers owners = gio::namesHaveOwners(bus, {serverName(), controlName()});
  if (!owners.answered) {
    closeBus(bus);
    return ServerStart::kNoBus;
  }
  if (owners.holds[0]) {
    closeBus(bus);
    return ServerStart::kRunning;
  }
  // A control service that runs is starting the server (or restarting it) already.
  pid_t control = -1;
  if (!owners.holds[1] && !spawnControl(control)) {
    closeBus(bus);
    return ServerStart::kFailed;
  }
  ServerStart result = ServerStart::kTimeout;
  while (std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int status = 0;
    if (control > 0 && ::waitpid(control, &status, WNOHANG) == control) {
      // It ended: another one may own the name by now (two helpers starting it at once).
      control = -1;
      owners = gio::namesHaveOwners(bus, {serverName(), controlName()});
      if (!owners.answered || (!owners.holds[0] && !owners.holds[1])) {
        result = ServerStart::kFailed;
        break;
      }
    }
    owners = gio::namesHaveOwners(bus, {serverName()});
    if (owners.answered && owners.holds[0]) {
      result = ServerStart::kRunning;
      break;
    }
  }
  closeBus(bus);
  return result;
}

}  // namespace reminders::akonadi
