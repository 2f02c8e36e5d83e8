#include "store/eds/eds_daemons.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include "support/text_files.h"

namespace reminders::eds::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::readFile;
using reminders::testing::writeFile;

constexpr const char* kSourcesService = "org.gnome.evolution.dataserver.Sources5";
constexpr const char* kCalendarService = "org.gnome.evolution.dataserver.Calendar8";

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
  });
}

// The X-EVOLUTION-DATA-REVISION of an iCalendar text, the revision the calendar file backend
// writes into the file with each save ("" when there is none).
std::string revisionOf(const std::string& ics) {
  const std::string unfolded = std::regex_replace(ics, std::regex("\r?\n[ \t]"), "");
  std::smatch m;
  static const std::regex line("(^|\n)X-EVOLUTION-DATA-REVISION:([^\r\n]*)");
  return std::regex_search(unfolded, m, line) ? m[2].str() : "";
}

// Calls `method` of `interface` on the object `path` of `name`: the reply, or null with `why`
// set.
GVariant* callBus(GDBusConnection* bus, const std::string& name, const std::string& path,
                  const char* interface, const char* method, GVariant* args, const char* type,
                  std::string& why) {
  GError* e = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, args,
                                  G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
  if (reply == nullptr) {
    why = std::string(method) + ": " + (e != nullptr ? e->message : "no reply");
    if (e != nullptr) g_error_free(e);
  }
  return reply;
}

// A folder holding only the calendar backends the tests use, so the factory loads no other.
std::string calendarModules(const fs::path& root) {
  const fs::path dir = root / "calendar-modules";
  fs::create_directories(dir);
  for (const char* name :
       {"libecalbackendfile.so", "libecalbackendcaldav.so", "libecalbackendhttp.so"}) {
    const fs::path from = fs::path("/usr/lib/evolution-data-server/calendar-backends") / name;
    if (fs::exists(from) && !fs::is_symlink(dir / name)) fs::create_symlink(from, dir / name);
  }
  return dir.string();
}

}  // namespace

EdsDaemons::EdsDaemons() {
  installHandlers();
  // Short, for the bus socket's path; under /tmp whatever the test's own folder is.
  char pattern[] = "/tmp/eds-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  for (const char* d : {"home", "config", "data", "cache", "runtime"}) {
    fs::create_directories(root_ / d);
  }
  fs::permissions(root_ / "runtime", fs::perms::owner_all);
  busAddress_ = "unix:path=" + (root_ / "runtime" / "bus").string();
}

EdsDaemons::~EdsDaemons() {
  stop();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void EdsDaemons::addSource(const std::string& uid, const std::string& content) {
  writeFile(root_ / "config" / "evolution" / "sources" / (uid + ".source"), content);
}

void EdsDaemons::addList(const std::string& uid, const std::string& name, const std::string& parent,
                         const std::string& ics, const std::string& extra) {
  addSource(uid, "[Data Source]\nDisplayName=" + name + "\nEnabled=true\nParent=" + parent +
                     "\n\n" + (extra.empty() ? "[Task List]\nBackendName=local\n" : extra));
  if (ics.empty()) return;
  // A revision as the factory's own saves write one, so that savedTasks can tell the seeded file
  // from one the factory has yet to write.
  std::string seeded = ics;
  const std::string head = "BEGIN:VCALENDAR\r\n";
  if (revisionOf(seeded).empty() && seeded.rfind(head, 0) == 0) {
    seeded.insert(head.size(), "X-EVOLUTION-DATA-REVISION:seeded\r\n");
  }
  writeFile(tasksFile(uid), seeded);
}

void EdsDaemons::addBusService(const std::string& name, const std::string& program) {
  writeFile(root_ / "services" / (name + ".service"),
            "[D-BUS Service]\nName=" + name + "\nExec=" + program + "\n");
}

fs::path EdsDaemons::tasksFile(const std::string& uid) const {
  return root_ / "data" / "evolution" / "tasks" / uid / "tasks.ics";
}

// The revision of the list that the factory holds, as it gives it to a client of its own.
bool EdsDaemons::factoryRevision(const std::string& uid, std::string& revision,
                                 std::string& why) const {
  GError* e = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      busAddress_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (bus == nullptr) {
    why = std::string("the bus: ") + (e != nullptr ? e->message : "no connection");
    if (e != nullptr) g_error_free(e);
    return false;
  }
  constexpr const char* kCalendar = "org.gnome.evolution.dataserver.Calendar";
  bool got = false;
  GVariant* opened =
      callBus(bus, kCalendarService, "/org/gnome/evolution/dataserver/CalendarFactory",
              "org.gnome.evolution.dataserver.CalendarFactory", "OpenTaskList",
              g_variant_new("(s)", uid.c_str()), "(ss)", why);
  if (opened != nullptr) {
    const gchar* path = nullptr;
    const gchar* name = nullptr;
    g_variant_get(opened, "(&s&s)", &path, &name);
    // Open loads the file when no client had the list open: the revision is the file's then.
    if (GVariant* open = callBus(bus, name, path, kCalendar, "Open", nullptr, "(as)", why)) {
      g_variant_unref(open);
      if (GVariant* value = callBus(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kCalendar, "Revision"), "(v)", why)) {
        GVariant* inner = nullptr;
        g_variant_get(value, "(v)", &inner);
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) {
          revision = g_variant_get_string(inner, nullptr);
          got = !revision.empty();
        }
        if (!got) why = "the factory gives no revision";
        g_variant_unref(inner);
        g_variant_unref(value);
      }
      std::string ignored;
      if (GVariant* closed = callBus(bus, name, path, kCalendar, "Close", nullptr, "()", ignored)) {
        g_variant_unref(closed);
      }
    }
    g_variant_unref(opened);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return got;
}

std::string EdsDaemons::savedTasks(const std::string& uid) const {
  std::string why;
  std::string held;
  if (factoryRevision(uid, held, why)) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::string ics = readFile(tasksFile(uid));
      if (revisionOf(ics) == held) return ics;
      if (std::chrono::steady_clock::now() > limit) {
        why = "in 10 s the file did not come to hold the factory's revision " + held +
              " (it holds \"" + revisionOf(ics) + "\")";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ADD_FAILURE() << "the tasks of " << uid << ": " << why;
  return readFile(tasksFile(uid));
}

std::vector<std::string> EdsDaemons::environment(const std::string& tz) const {
  return {"HOME=" + (root_ / "home").string(),
          "XDG_CONFIG_HOME=" + (root_ / "config").string(),
          "XDG_DATA_HOME=" + (root_ / "data").string(),
          "XDG_CACHE_HOME=" + (root_ / "cache").string(),
          "XDG_RUNTIME_DIR=" + (root_ / "runtime").string(),
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
          "GSETTINGS_BACKEND=memory",
          "PATH=/usr/bin:/bin",
          "LANG=C.UTF-8",
          "TZ=" + tz};
}

pid_t EdsDaemons::spawn(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<std::string> env = environment();
  env.push_back("EDS_REGISTRY_MODULES=" + (root_ / "registry-modules").string());
  env.push_back("EDS_CALENDAR_MODULES=" + calendarModules(root_));
  fs::create_directories(root_ / "registry-modules");
  const std::string logPath = (root_ / log).string();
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
    std::vector<const char*> a, e;
    for (const auto& s : argv) a.push_back(s.c_str());
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(s.c_str());
    e.push_back(nullptr);
    ::execve(a[0], const_cast<char* const*>(a.data()), const_cast<char* const*>(e.data()));
    std::_Exit(127);
  }
  ::setpgid(pid, pid);
  remember(pid);
  return pid;
}

bool EdsDaemons::awaitName(const char* name, pid_t pid, std::string& why) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  GDBusConnection* bus = nullptr;
  while (std::chrono::steady_clock::now() < limit) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      why = std::string(name) + " ended at start: " + readFile(root_ / "daemons.log");
      forget(pid);
      return false;
    }
    if (bus == nullptr && fs::exists(root_ / "runtime" / "bus")) {
      bus = g_dbus_connection_new_for_address_sync(
          busAddress_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    if (bus != nullptr && name != nullptr) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr);
      gboolean owned = FALSE;
      if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
      }
      if (owned) break;
    } else if (bus != nullptr) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool up = bus != nullptr;
  if (bus != nullptr) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (!up || std::chrono::steady_clock::now() >= limit) {
    why = std::string(name ? name : "the bus") +
          " did not come up: " + readFile(root_ / "daemons.log");
    return false;
  }
  return true;
}

bool EdsDaemons::start(std::string& why, Level level) {
  const fs::path config = root_ / "bus.conf";
  std::error_code ignored;
  fs::remove(root_ / "runtime" / "bus", ignored);
  writeFile(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>" +
                busAddress_ + "</listen><auth>EXTERNAL</auth>" +
                (fs::exists(root_ / "services")
                     ? "<servicedir>" + (root_ / "services").string() + "</servicedir>"
                     : std::string()) +
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  bus_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork"}, "bus.log");
  if (!awaitName(nullptr, bus_, why)) return false;
  if (level == Level::kBus) return true;
  registry_ = spawn({"/usr/libexec/evolution-source-registry"}, "daemons.log");
  if (!awaitName(kSourcesService, registry_, why)) return false;
  if (level == Level::kRegistry) return true;
  factory_ = spawn({"/usr/libexec/evolution-calendar-factory", "--keep-running"}, "daemons.log");
  return awaitName(kCalendarService, factory_, why);
}

void EdsDaemons::stopGroup(pid_t& pid) {
  if (pid <= 0) return;
  ::killpg(pid, SIGCONT);
  ::killpg(pid, SIGTERM);
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      ::killpg(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whatever the daemon started in its group (the factory's backend processes) goes with it.
  ::killpg(pid, SIGKILL);
  forget(pid);
  pid = -1;
}

void EdsDaemons::stopFactory() { stopGroup(factory_); }

void EdsDaemons::stop() {
  stopGroup(factory_);
  stopGroup(registry_);
  stopGroup(bus_);
}

void EdsDaemons::pauseFactory(bool paused) {
  if (factory_ > 0) ::killpg(factory_, paused ? SIGSTOP : SIGCONT);
}

void EdsDaemons::killFactory() {
  if (factory_ <= 0) return;
  ::killpg(factory_, SIGKILL);
  int status = 0;
  ::waitpid(factory_, &status, 0);
  forget(factory_);
  factory_ = -1;
}

void EdsDaemons::pauseRegistry(bool paused) {
  if (registry_ > 0) ::killpg(registry_, paused ? SIGSTOP : SIGCONT);
}

void EdsDaemons::pauseBus(bool paused) {
  if (bus_ > 0) ::killpg(bus_, paused ? SIGSTOP : SIGCONT);
}

}  // namespace reminders::eds::testing
