// Whether the desktop's task store can be reached: the session bus, and on it the two services
// of evolution-data-server (the source registry and the calendar factory). Needs GIO only.
#pragma once

#include <gio/gio.h>

namespace reminders::eds {

inline constexpr const char* kSourcesService = "org.gnome.evolution.dataserver.Sources5";
inline constexpr const char* kCalendarService = "org.gnome.evolution.dataserver.Calendar8";

enum class StoreReach {
  kNoBus,            // no session bus address, or nothing listens there
  kNoAnswer,         // the bus does not answer within the bound (a stalled bus daemon)
  kServicesMissing,  // the bus answers, but a service is neither running nor startable there
  kServicesThere,    // both services run, or the bus starts them when first called
};

// Asks the session bus, each call bounded. The bus is the one GIO's own session connection
// uses, found as GIO finds it (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus), except that
// no bus is ever launched for the question: without an address there is none.
StoreReach storeReach();

// The session bus connection (GIO's shared one, a new reference), or null when there is no
// address by the rules above, nothing listens there, or the bus does not answer within the
// bound (then `timedOut` is set).
GDBusConnection* sessionBus(bool& timedOut);

}  // namespace reminders::eds
