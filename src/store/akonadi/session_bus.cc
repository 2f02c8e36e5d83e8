#include "store/akonadi/session_bus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace reminders::akonadi {
namespace {

// A question to the bus daemon itself, which answers at once when it answers at all.
constexpr int kBusQueryMs = 5000;

std::string instanceSuffix() {
  const char* instance = std::getenv("AKONADI_INSTANCE");
  if (instance == nullptr || instance[0] == '\0') return "";
  return std::string(".") + instance;
}

bool haveSessionAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  // GIO's connection to the user's bus when the variable is unset; without it GIO would try to
  // launch a bus of its own through X11.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Drops every message of GLib: the helper writes nothing but its answer.
GLogWriterOutput dropLog(GLogLevelFlags, const GLogField*, gsize, gpointer) {
  return G_LOG_WRITER_HANDLED;
}

// The session bus (GIO's shared connection, a new reference), or null.
GDBusConnection* sessionBus() {
  static std::once_flag quiet;
  std::call_once(quiet, [] { g_log_set_writer_func(dropLog, nullptr, nullptr); });
  if (!haveSessionAddress()) return nullptr;
  GCancellable* cancellable = g_cancellable_new();
  // The connection's own handshake is bounded by a timer on a thread of its own.
  std::thread cancel;
  GDBusConnection* bus = nullptr;
  {
    bool done = false;
    std::mutex mutex;
    std::condition_variable cv;
    cancel = std::thread([&] {
      std::unique_lock lock(mutex);
      if (!cv.wait_for(lock, std::chrono::milliseconds(kBusQueryMs), [&] { return done; })) {
        g_cancellable_cancel(cancellable);
      }
    });
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_one();
    cancel.join();
  }
  g_object_unref(cancellable);
  // One more reference, never dropped: GIO keeps its shared connection only while someone holds
  // it, and the access check and the store's start ask on the same one.
  static std::once_flag held;
  if (bus != nullptr) std::call_once(held, [bus] { g_object_ref(bus); });
  return bus;
}

// The answers of the bus daemon to NameHasOwner for each name, asked together (one round trip);
// false in `answered` when it gave none.
std::vector<bool> namesHaveOwners(GDBusConnection* bus, const std::vector<std::string>& names,
                                  bool& answered) {
  struct Answers {
    size_t pending = 0;
    bool answered = true;
    std::vector<bool> owned;
  } answers;
  answers.pending = names.size();
  answers.owned.assign(names.size(), false);
  struct Ask {
    Answers* answers;
    size_t index;
  };
  std::vector<Ask> asks;
  asks.reserve(names.size());
  auto done = [](GObject* source, GAsyncResult* result, gpointer data) {
    auto* ask = static_cast<Ask*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    } else {
      ask->answers->answered = false;
    }
    ask->answers->owned[ask->index] = owned;
    --ask->answers->pending;
  };
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  for (size_t i = 0; i < names.size(); ++i) {
    asks.push_back({&answers, i});
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", names[i].c_str()), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NONE, kBusQueryMs, nullptr, done, &asks.back());
  }
  // Each call ends by its answer or its timeout, so the loop ends.
  while (answers.pending > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  answered = answers.answered;
  return answers.owned;
}

// Whether the bus would start `name` when first called (D-Bus activation).
bool activatable(GDBusConnection* bus, const std::string& name, bool& answered) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusQueryMs,
      nullptr, nullptr);
  answered = reply != nullptr;
  if (reply == nullptr) return false;
  bool found = false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const gchar* n = nullptr;
  while (g_variant_iter_next(names, "&s", &n)) {
    if (name == n) found = true;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// GIO's shared connection is kept by the process (see heldBus), so the next question of the
// run asks on it instead of connecting again.
void closeBus(GDBusConnection* bus) { g_object_unref(bus); }

// Set when the server was seen running in this run: the store's start does not ask again what
// the access check asked a moment before.
std::atomic<bool> serverSeen{false};

StoreReach reachOn(GDBusConnection* bus) {
  bool answered = false;
  const std::vector<bool> owned = namesHaveOwners(bus, {serverName(), controlName()}, answered);
  if (!answered) return StoreReach::kNoBus;
  if (owned[0]) {
    serverSeen = true;
    return StoreReach::kServerThere;
  }
  if (owned[1]) return StoreReach::kControlThere;
  const bool can = activatable(bus, controlName(), answered);
  if (!answered) return StoreReach::kNoBus;
  return can ? StoreReach::kControlThere : StoreReach::kMissing;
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
  bool answered = false;
  std::vector<bool> owned = namesHaveOwners(bus, {serverName(), controlName()}, answered);
  if (!answered) {
    closeBus(bus);
    return ServerStart::kNoBus;
  }
  if (owned[0]) {
    closeBus(bus);
    return ServerStart::kRunning;
  }
  // A control service that runs is starting the server (or restarting it) already.
  pid_t control = -1;
  if (!owned[1] && !spawnControl(control)) {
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
      owned = namesHaveOwners(bus, {serverName(), controlName()}, answered);
      if (!answered || (!owned[0] && !owned[1])) {
        result = ServerStart::kFailed;
        break;
      }
    }
    owned = namesHaveOwners(bus, {serverName()}, answered);
    if (answered && owned[0]) {
      result = ServerStart::kRunning;
      break;
    }
  }
  closeBus(bus);
  return result;
}

}  // namespace reminders::akonadi
