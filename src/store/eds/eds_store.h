// The desktop store: the task lists of evolution-data-server (EDS), the store of GNOME and other
// Linux desktops, reached through libecal on the session bus.
//
// A list is an enabled task-list source of EDS's registry (identifier: the source's UID; title:
// its display name; account: the display name of its parent source); it is read-only when the
// client that opens it says so. A task is a VTODO of a list (identifier: see identifiers.h);
// recurrence exceptions (VTODOs with RECURRENCE-ID) and cancelled tasks are neither open nor
// completed. Queries ask EDS for the open or the completed tasks of each list, all lists at
// once, on threads of their own, and deliver the tasks ordered by identifier. A save sends the
// changed VTODO back whole. Every call to EDS is bounded (bounded_call.h).
//
// Access needs no prompt: the status is authorized when the session bus has both EDS services
// (running, or startable by the bus), denied otherwise; a request only looks again.
#pragma once

#include <memory>

#include "store/store.h"

namespace reminders::eds {

// The platform of the desktop store. Making it, and its status, need GIO only; libecal is loaded
// when the store instance first needs it.
std::unique_ptr<Platform> makeEdsPlatform();

}  // namespace reminders::eds
