#include "commands/store_failure.h"

#include "answer/answer.h"

namespace reminders {

void failFromStore(const std::optional<StoreError>& error, const Text& fallback) {
  if (error && error->timedOut) fail("timeout", u"Reminders did not answer in time.");
  // The store's own words go out unrepaired: a description the writer cannot encode gives the
  // fallback line rather than a silently altered message.
  if (error && error->localizedDescription) fail("failed", error->localizedDescription);
  fail("failed", fallback);
}

}  // namespace reminders
