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

// Whether a call's error is its own timeout: the bus daemon did not answer.
bool timedOutError(GError* e) {
  const bool timedOut = e != nullptr && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  if (e != nullptr) g_error_free(e);
  return timedOut;
}

// Whether both names have an owner: the two questions go out together, so the answer takes one
// round trip to the bus daemon. `timedOut` is set when either question had no answer in time.
bool namesHaveOwners(GDBusConnection* bus, const char* first, const char* second, bool& timedOut) {
  struct Answers {
    int pending = 2;
    bool owned = true;
    bool timedOut = false;
  } answers;
  auto done = [](GObject* source, GAsyncResult* result, gpointer data) {
    auto* a = static_cast<Answers*>(data);
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
    if (timedOutError(e)) a->timedOut = true;
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    if (!owned) a->owned = false;
    --a->pending;
  };
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  for (const char* name : {first, second}) {
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                           G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusQueryMs, nullptr,
                           done, &answers);
  }
  // Each call ends by its answer or its timeout, so the loop ends.
  while (answers.pending > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  timedOut = answers.timedOut;
  return answers.owned;
}

// Whether the bus would start both services when first called (D-Bus activation); `answered` is
// false when the call failed, `timedOut` set when it failed for want of an answer in time.
bool activatable(GDBusConnection* bus, bool& answered, bool& timedOut) {
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusQueryMs,
      nullptr, &e);
  answered = reply != nullptr;
  timedOut = timedOutError(e);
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

GDBusConnection* sessionBus(bool& timedOut) {
  timedOut = false;
  if (!haveSessionAddress()) return nullptr;
  // A bus daemon that accepts the connection but answers nothing holds the handshake until the
  // bound cancels it.
  GDBusConnection* bus = nullptr;
  const CallResult call = callWithin(std::chrono::milliseconds(kBusQueryMs),
                                     [&bus](GCancellable* cancellable, GError** e) {
                                       bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, e);
                                       return bus != nullptr;
                                     });
  timedOut = call.timedOut();
  return bus;
}

StoreReach storeReach() {
  bool timedOut = false;
  GDBusConnection* bus = sessionBus(timedOut);
  if (bus == nullptr) return timedOut ? StoreReach::kNoAnswer : StoreReach::kNoBus;
  StoreReach reach = StoreReach::kServicesThere;
  if (!namesHaveOwners(bus, kSourcesService, kCalendarService, timedOut)) {
    bool answered = false;
    if (timedOut) {
      reach = StoreReach::kNoAnswer;
    } else if (!activatable(bus, answered, timedOut)) {
      reach = answered ? StoreReach::kServicesMissing
                       : (timedOut ? StoreReach::kNoAnswer : StoreReach::kNoBus);
    }
  }
  g_object_unref(bus);
  return reach;
}

}  // namespace reminders::eds
