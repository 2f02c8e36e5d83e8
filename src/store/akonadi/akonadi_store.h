// KDE's task store: the to-do collections of Akonadi, the store behind KOrganizer,
// Kalendar/Merkuro and Kontact, reached through KF5 Akonadi on the session bus.
//
// A list is an enabled collection whose content types hold to-dos (identifier: the collection's
// id; title: its display name; account: the name of the resource that holds it); it is read-only
// without the right to change items. A task is an item of such a list whose payload is a VTODO
// without RECURRENCE-ID (identifier: "COLLECTION/ITEM", the two database ids in decimal); a
// recurrence exception is an item of its own with its task's UID, paired with the task within
// the list and shown as on the other stores. Cancelled tasks are neither open nor completed.
// Every call to Akonadi is bounded, and the server is started by the helper itself when it does
// not run (see session_bus.h).
//
// Access needs no prompt: the status is authorized when the session bus has Akonadi's server,
// or its control service running or startable by the bus; denied otherwise. A request starts the
// server and waits for it.
#pragma once

#include <memory>

#include "store/store.h"

namespace reminders::akonadi {

// The platform of KDE's store. Making it, and its status, need GIO only; the Qt module is
// loaded when the store instance first needs it.
std::unique_ptr<Platform> makeAkonadiPlatform();

}  // namespace reminders::akonadi
