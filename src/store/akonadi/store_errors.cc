/*
 * Turns the status of a failed call into the store's error with an English sentence, marked as
 * timed out only for kTimeout.
 */
#include "store/akonadi/store_errors.h"

namespace reminders::akonadi {

StoreError described(std::string message, bool timedOut) {
  return StoreError{text(message), timedOut};
}

StoreError callError(const CallStatus& s) {
  switch (s.result) {
    case CallResult::kTimeout:
      return described("Reminders did not answer in time.", true);
    case CallResult::kGone:
      return described("KDE's task store is not running.");
    case CallResult::kConflict:
      return described("The task changed in KDE's task store while it was being changed.");
    // Results without a sentence of their own show the code: 5 ends in "(Akonadi job error 5)."
    default:
      return described("KDE's task store reported an error (Akonadi job error " +
                       std::to_string(s.code) + ").");
  }
}

}  // namespace reminders::akonadi
