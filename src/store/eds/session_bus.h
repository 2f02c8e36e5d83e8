// Whether the desktop's task store can be reached: the session bus, and on it the two services
// of evolution-data-server (the source registry and the calendar factory). Needs GIO only.
#pragma once

namespace reminders::eds {

inline constexpr const char* kSourcesService = "org.gnome.evolution.dataserver.Sources5";
inline constexpr const char* kCalendarService = "org.gnome.evolution.dataserver.Calendar8";

enum class StoreReach {
  kNoBus,            // no session bus address, or nothing listens there
  kNoAnswer,         // the bus does not answer within the bound (a stalled bus daemon)
  kServicesMissing,  // the bus answers, but a service is neither running nor startable there
  kServicesThere,    // both services run, or the bus starts them when first called
};

// Asks the session bus (gio/session_bus.h), each call bounded; no bus is ever launched for the
// question.
StoreReach storeReach();

}  // namespace reminders::eds
