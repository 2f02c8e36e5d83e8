#include "store/eds/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "store/eds/bounded_call.h"

namespace reminders::eds {
namespace {

// A question to the bus daemon itself, which answers at once when it answers at all.
constexpr int kBusQueryMs = 5000;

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

bool nameHasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kBusQueryMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Whether the bus would start both services when first called (D-Bus activation).
bool activatable(GDBusConnection* bus, bool& answered) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
      kBusQueryMs, nullptr, nullptr);
  answered = reply != nullptr;
  if (reply == nullptr) return false;
  bool sources = false, calendar = false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const gchar* name = nullptr;
  while (g_variant_iter_next(names, "&s", &name)) {
    if (g_strcmp0(name, kSourcesService) == 0) sources = true;
    if (g_strcmp0(name, kCalendarService) == 0) calendar = true;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return sources && calendar;
}

}  // namespace

GDBusConnection* sessionBus() {
  if (!haveSessionAddress()) return nullptr;
  const BoundedCall call{std::chrono::milliseconds(kBusQueryMs)};
  return g_bus_get_sync(G_BUS_TYPE_SESSION, call.cancellable(), nullptr);
}

StoreReach storeReach() {
  GDBusConnection* bus = sessionBus();
  if (bus == nullptr) return StoreReach::kNoBus;
  StoreReach reach = StoreReach::kServicesThere;
  if (!nameHasOwner(bus, kSourcesService) || !nameHasOwner(bus, kCalendarService)) {
    bool answered = false;
    if (!activatable(bus, answered)) {
      reach = answered ? StoreReach::kServicesMissing : StoreReach::kNoBus;
    }
  }
  g_object_unref(bus);
  return reach;
}

}  // namespace reminders::eds
