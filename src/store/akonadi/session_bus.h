// Whether KDE's task store can be reached, and starting its server: the session bus, and on it
// Akonadi's server (org.freedesktop.Akonadi) and its control service
// (org.freedesktop.Akonadi.Control), both with the instance's suffix when AKONADI_INSTANCE names
// one. Needs GIO only, so that `status` loads no Qt.
#pragma once

#include <chrono>
#include <string>

namespace reminders::akonadi {

enum class StoreReach {
  kNoBus,         // no session bus address, or the bus does not answer
  kMissing,       // the bus answers, but neither the server nor its control service is there
  kControlThere,  // the control service runs, or the bus would start it; the server does not run
  kServerThere,   // the server runs
};

// Asks the session bus (each question bounded). The bus is found as GIO finds it
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus); no bus is ever launched for the question.
StoreReach storeReach();

enum class ServerStart {
  kRunning,  // the server runs (it did, or it came up)
  kNoBus,    // there is no session bus to start it on
  kFailed,   // akonadi_control could not be started, or ended
  kTimeout,  // it was started, but the server's name did not appear within the bound
};

// Makes sure Akonadi's server runs, before any job of the library can start it: when neither it
// nor its control service runs, starts `akonadi_control` (from PATH, with --instance when
// AKONADI_INSTANCE names one) in a session of its own with /dev/null as its standard input,
// output and error (the library would start it with the helper's, and the server would write its
// log into the helper's answer and keep the host's pipe open), then waits for the server's name
// on the bus, at most `bound`.
ServerStart ensureServer(std::chrono::milliseconds bound);

// The server's and the control service's names on the bus.
std::string serverName();
std::string controlName();

}  // namespace reminders::akonadi
