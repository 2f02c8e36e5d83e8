/*
 * Asks the session bus whether both service names have owners and, only if not, whether it could
 * start them.
 */
#include "store/eds/session_bus.h"

#include "gio/session_bus.h"

namespace reminders::eds {

StoreReach storeReach() {
  bool timedOut = false;
  GDBusConnection* bus = gio::sessionBus(timedOut);
  if (bus == nullptr) return timedOut ? StoreReach::kNoAnswer : StoreReach::kNoBus;
  // Stands unless a check below replaces it, so it is the answer when both names are owned or both
  // can be started.
  StoreReach reach = StoreReach::kServicesThere;
  const gio::NameAnswers owners = gio::namesHaveOwners(bus, {kSourcesService, kCalendarService});
  if (owners.timedOut) {
    reach = StoreReach::kNoAnswer;
  } else if (!owners.all()) {
    const gio::NameAnswers startable =
        gio::activatableNames(bus, {kSourcesService, kCalendarService});
    if (!startable.answered) {
      reach = startable.timedOut ? StoreReach::kNoAnswer : StoreReach::kNoBus;
    } else if (!startable.all()) {
      reach = StoreReach::kServicesMissing;
    }
  }
  g_object_unref(bus);
  return reach;
}

}  // namespace reminders::eds
