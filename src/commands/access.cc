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

// The status name; ends the run with the "timeout" answer when the store did not answer.
std::string_view readStatus(Platform& platform) {
  const int64_t status = platform.authorizationStatusForEntityType(kEntityTypeReminder);
  if (status == kStatusNoAnswer) fail("timeout", u"Reminders did not answer in time.");
  return authorizationName(status);
}

Json statusName(Platform& platform) { return std::string(readStatus(platform)); }

}  // namespace

void cmdStatus(Platform& platform) { ok(Json{{"status", statusName(platform)}}); }

void cmdRequest(Platform& platform, Store& store, std::chrono::nanoseconds deadline) {
  auto slot = CompletionSlot<std::optional<bool>>::make();
  // The error handed to the routine is otherwise ignored: a refusal is a success answer. A
  // store that did not answer in time gave none.
  RequestCompletion completion = [slot](bool granted, std::optional<StoreError> error) {
    slot->deliver(error && error->timedOut ? std::nullopt : std::optional(granted));
  };
  std::optional<StoreError> notSent;
  if (platform.isMacOS14OrLater()) {
    store.requestFullAccessToReminders(std::move(completion), notSent);
  } else {
    store.requestAccessToEntityType(kEntityTypeReminder, std::move(completion), notSent);
  }
  if (notSent) failFromStore(notSent, u"The access request could not be sent.");
  const std::optional<std::optional<bool>> granted = slot->waitFor(deadline);
  if (!granted || !*granted) {
    fail("timeout", u"No answer to the Reminders access request in time.");
  }
  ok(Json{{"granted", **granted}, {"status", statusName(platform)}});
}

void requireAccess(Platform& platform) {
  const std::string_view name = readStatus(platform);
  if (name == "authorized") return;
  if (name == "not-determined") {
    fail("not-determined", u"Quorvel has not been given access to Reminders yet.");
  }
  fail("denied", u"Quorvel does not have access to Reminders.");
}

}  // namespace reminders
