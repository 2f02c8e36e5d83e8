// The Qt side of KDE's task store, opened when a store instance first needs it: the module
// reminders-helper-kde-akonadi.so beside the helper (a build folder), or where `cmake --install`
// puts it relative to the helper (lib/reminders-helper/ beside bin/). It is loaded, and its Qt
// loop run, on a thread of its own (see ClientEntry).
#pragma once

#include <chrono>
#include <string>

#include "store/akonadi/akonadi_client.h"

namespace reminders::akonadi {

// Starts loading the module on its thread and returns at once. Loading it starts nothing of
// Akonadi (no job, no server), so it may run while the helper checks or starts the server; a
// run that then needs no client only paid for the load.
void startLoadingClient();

// The module's client, loaded on the first call of this or startLoadingClient (thread-safe), waiting at most `bound` for the
// module's Qt to come up; null when the module or its libraries cannot be loaded, or the bound
// passed (then `timedOut`), with the reason in `why`.
Client* loadClient(std::chrono::milliseconds bound, std::string& why, bool& timedOut);

}  // namespace reminders::akonadi
