/*
 * Seeds source and task files below one temporary folder, then starts the bus, the source registry
 * and the calendar factory on it in that order, going on to the next daemon only once the one
 * before is up. The folder of bus_ is what everything shares: the add functions write into it, the
 * daemons get it through their environment, and tasksFile names a place in it. savedTasks joins
 * two views of a list, the revision asked over D-Bus and the file on disk, and polls until they
 * agree. The stop, pause and kill functions act on the process ids that start() stores.
 */
#include "store/eds/eds_daemons.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/text_files.h"

namespace reminders::eds::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::PrivateBus;
using reminders::testing::readFile;
using reminders::testing::writeFile;

constexpr const char* kSourcesService = "org.gnome.evolution.dataserver.Sources5";
constexpr const char* kCalendarService = "org.gnome.evolution.dataserver.Calendar8";

// The X-EVOLUTION-DATA-REVISION of an iCalendar text, the revision the calendar file backend
// writes into the file with each save ("" when there is none).
std::string revisionOf(const std::string& ics) {
  // iCalendar folds a long line by a line break and one space or tab. The folds are taken out
  // first, so that a revision split over two lines is read whole.
  const std::string unfolded = std::regex_replace(ics, std::regex("\r?\n[ \t]"), "");
  std::smatch m;
  // The name has to stand at the start of a line, so the same text inside another property's value
  // does not match. Group 2 is the value up to the line's end.
  static const std::regex line("(^|\n)X-EVOLUTION-DATA-REVISION:([^\r\n]*)");
  return std::regex_search(unfolded, m, line) ? m[2].str() : "";
}

// Calls `method` of `interface` on the object `path` of `name`: the reply, or null with `why`
// set.
GVariant* callBus(GDBusConnection* bus, const std::string& name, const std::string& path,
                  const char* interface, const char* method, GVariant* args, const char* type,
                  std::string& why) {
  GError* e = nullptr;
  // The call takes over a floating `args`, and the caller owns the reply. A reply of another type
  // than `type` comes back as an error, so callers can unpack without checking the type. The
  // timeout is 10000 ms.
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
    // The test is for the link itself, because start() may run again on the same folder and
    // create_symlink fails on a name that is taken. A backend that is not installed is left out.
    if (fs::exists(from) && !fs::is_symlink(dir / name)) fs::create_symlink(from, dir / name);
  }
  return dir.string();
}

}  // namespace

EdsDaemons::EdsDaemons() : bus_("eds-test") {}

EdsDaemons::~EdsDaemons() { stop(); }

void EdsDaemons::addSource(const std::string& uid, const std::string& content) {
  writeFile(root() / "config" / "evolution" / "sources" / (uid + ".source"), content);
}

void EdsDaemons::addList(const std::string& uid, const std::string& name, const std::string& parent,
                         const std::string& ics, const std::string& extra) {
  // `extra` takes the place of the whole last section, header included, so it has to bring its own
  // group line such as [Task List].
  addSource(uid, "[Data Source]\nDisplayName=" + name + "\nEnabled=true\nParent=" + parent +
                     "\n\n" + (extra.empty() ? "[Task List]\nBackendName=local\n" : extra));
  if (ics.empty()) return;
  // A revision as the factory's own saves write one, so that savedTasks can tell the seeded file
  // from one the factory has yet to write.
  std::string seeded = ics;
  const std::string head = "BEGIN:VCALENDAR\r\n";
  // Only a text that begins with exactly this line, CRLF included, gets a revision, put in right
  // after those 17 characters. A text with bare line feeds is written as it is.
  if (revisionOf(seeded).empty() && seeded.rfind(head, 0) == 0) {
    seeded.insert(head.size(), "X-EVOLUTION-DATA-REVISION:seeded\r\n");
  }
  writeFile(tasksFile(uid), seeded);
}

void EdsDaemons::addBusService(const std::string& name, const std::string& program) {
  writeFile(root() / "services" / (name + ".service"),
            "[D-BUS Service]\nName=" + name + "\nExec=" + program + "\n");
}

fs::path EdsDaemons::tasksFile(const std::string& uid) const {
  return root() / "data" / "evolution" / "tasks" / uid / "tasks.ics";
}

// The revision of the list that the factory holds, as it gives it to a client of its own.
bool EdsDaemons::factoryRevision(const std::string& uid, std::string& revision,
                                 std::string& why) const {
  GError* e = nullptr;
  GDBusConnection* bus = bus_.connect(&e);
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
    // Both strings are borrowed from `opened` (the & in the format), so `opened` is released only
    // after the last call that uses them. The object path comes first, the bus name second.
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
          // An empty revision counts as none: revisionOf gives "" for a file without one, and
          // savedTasks would take the two for a match.
          got = !revision.empty();
        }
        if (!got) why = "the factory gives no revision";
        g_variant_unref(inner);
        g_variant_unref(value);
      }
      // A failing Close must neither overwrite `why` nor change the result, so its reason goes
      // into a string of its own.
      std::string ignored;
      if (GVariant* closed = callBus(bus, name, path, kCalendar, "Close", nullptr, "()", ignored)) {
        g_variant_unref(closed);
      }
    }
    g_variant_unref(opened);
  }
  reminders::testing::PrivateBus::disconnect(bus);
  return got;
}

std::string EdsDaemons::savedTasks(const std::string& uid) const {
  std::string why;
  std::string held;
  if (factoryRevision(uid, held, why)) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // The text returned is the very one compared, so a save between the check and the return
      // cannot slip in.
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
  std::vector<std::string> env = bus_.baseEnvironment();
  // The memory backend keeps GSettings out of the user's own settings.
  env.insert(env.end(),
             {"GSETTINGS_BACKEND=memory", "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TZ=" + tz});
  return env;
}

std::vector<std::string> EdsDaemons::daemonEnvironment() const {
  std::vector<std::string> env = environment();
  env.push_back("EDS_REGISTRY_MODULES=" + (root() / "registry-modules").string());
  env.push_back("EDS_CALENDAR_MODULES=" + calendarModules(root()));
  // The folder is made but nothing is put into it here, so the registry finds no modules to load.
  fs::create_directories(root() / "registry-modules");
  return env;
}

pid_t EdsDaemons::spawn(const std::vector<std::string>& argv, const std::string& log) {
  return bus_.spawn(argv, daemonEnvironment(), log);
}

bool EdsDaemons::start(std::string& why, Level level) {
  const fs::path services = root() / "services";
  // The service folder is looked for at this point, so addBusService has to come before start().
  if (!bus_.startBus(why, daemonEnvironment(), fs::exists(services) ? services : fs::path())) {
    return false;
  }
  if (level == Level::kBus) return true;
  registry_ = spawn({"/usr/libexec/evolution-source-registry"}, "daemons.log");
  if (!bus_.awaitName(kSourcesService, registry_, why)) return false;
  if (level == Level::kRegistry) return true;
  // Without --keep-running the factory may end when its last client goes, as the short-lived
  // client in factoryRevision does.
  factory_ = spawn({"/usr/libexec/evolution-calendar-factory", "--keep-running"}, "daemons.log");
  return bus_.awaitName(kCalendarService, factory_, why);
}

void EdsDaemons::stopFactory() { PrivateBus::stopGroup(factory_); }

void EdsDaemons::stop() {
  // The reverse of the order in start(), so a daemon still has those it depends on while it ends.
  PrivateBus::stopGroup(factory_);
  PrivateBus::stopGroup(registry_);
  bus_.stopBus();
}

void EdsDaemons::pauseFactory(bool paused) { PrivateBus::pauseGroup(factory_, paused); }

void EdsDaemons::killFactory() { PrivateBus::killGroup(factory_); }

void EdsDaemons::pauseRegistry(bool paused) { PrivateBus::pauseGroup(registry_, paused); }

void EdsDaemons::pauseBus(bool paused) { bus_.pauseBus(paused); }

}  // namespace reminders::eds::testing
