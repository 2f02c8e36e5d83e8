// The session bus through GIO, and the questions a backend asks its daemon about the names of
// its store's services: whether each has an owner, whether the bus would start it. Each question
// is bounded, and what came of it tells "no answer in time" from "not there".
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace reminders::gio {

// How long a question to the bus daemon itself may take: it answers at once when it answers at
// all.
inline constexpr int kBusQueryMs = 5000;

// The session bus connection (GIO's shared one, a new reference), found as GIO finds it
// (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus) except that no bus is ever launched for
// it: without an address there is none. Null when there is no address, nothing listens there,
// or the bus does not answer the handshake within the bound (then `timedOut` is set).
GDBusConnection* sessionBus(bool& timedOut);

// What the bus daemon said about some names, in the order they were asked.
struct NameAnswers {
  std::vector<bool> holds;  // for each name, whether it holds (false where no answer came)
  bool answered = true;     // every question had its answer
  bool timedOut = false;    // some question had no answer within the bound
  // Whether every name holds.
  bool all() const;
};

// Whether each name has an owner (NameHasOwner). The questions go out together, so the answer
// takes one round trip to the bus daemon.
NameAnswers namesHaveOwners(GDBusConnection* bus, const std::vector<std::string>& names);

// Whether the bus would start each name when first called (ListActivatableNames, one question).
NameAnswers activatableNames(GDBusConnection* bus, const std::vector<std::string>& names);

}  // namespace reminders::gio
