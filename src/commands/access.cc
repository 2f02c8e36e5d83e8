#include "commands/access.h"

#include "answer/answer.h"
#include "commands/store_failure.h"
#include "store/completion_slot.h"

namespace reminders {

namespace {

// The name of a status integer; values outside 0..4 read "denied".
std::string_view authorizationName(int64_t status) {
  switch (status) {
    case kStatusNotDetermined:
      return "not-determined";
    case kStatusRestricted:
      return "restricted";
    case kStatusAuthorized:
      return "authorized";
    case kStatusWriteOnly:
      return "write-only";
    default:
      return "denied";
  }
}

Json statusName(Platform& platform) {
  return std::string(
      authorizationName(platform.authorizationStatusForEntityType(kEntityTypeReminder)));
}

}  // namespace

void cmdStatus(Platform& platform) { ok(Json{{"status", statusName(platform)}}); }

void cmdRequest(Platform& platform, Store& store, std::chrono::nanoseconds deadline) {
  auto slot = CompletionSlot<bool>::make();
  // The error handed to the routine is deliberately ignored: a refusal is a success answer.
  RequestCompletion completion = [slot](bool granted, std::optional<StoreError>) {
    slot->deliver(granted);
  };
  std::optional<StoreError> notSent;
  if (platform.isMacOS14OrLater()) {
    store.requestFullAccessToReminders(std::move(completion), notSent);
  } else {
    store.requestAccessToEntityType(kEntityTypeReminder, std::move(completion), notSent);
  }
  if (notSent) failFromStore(notSent, u"The access request could not be sent.");
  const std::optional<bool> granted = slot->waitFor(deadline);
  if (!granted) fail("timeout", u"No answer to the Reminders access request in time.");
  ok(Json{{"granted", *granted}, {"status", statusName(platform)}});
}

void requireAccess(Platform& platform) {
  const std::string_view name =
      authorizationName(platform.authorizationStatusForEntityType(kEntityTypeReminder));
  if (name == "authorized") return;
  if (name == "not-determined") {
    fail("not-determined", u"Quorvel has not been given access to Reminders yet.");
  }
  fail("denied", u"Quorvel does not have access to Reminders.");
}

}  // namespace reminders
