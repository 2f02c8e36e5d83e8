/*
 * Sorts failed EDS calls by error domain and code into plain sentences, and turns such an Outcome
 * into the error handed on to callers.
 */
#include "store/eds/store_errors.h"

#include <string>

#include "text/utf.h"

namespace reminders::eds {

// A null error is not "gone". With G_DBUS_ERROR any code counts; the other two domains need the
// one code named.
bool storeGone(const Libecal& lib, const GError* e) {
  return e != nullptr &&
         (e->domain == G_DBUS_ERROR || (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CLOSED) ||
          (e->domain == lib.clientErrorQuark() && e->code == E_CLIENT_ERROR_DBUS_ERROR));
}

Outcome failureOf(const Libecal& lib, const CallResult& call) {
  const GError* e = call.error();
  // Tested before the error itself, so a call that ran out of time gives noAnswer whatever error
  // it also carries.
  if (call.timedOut()) return Outcome::noAnswer();
  if (e == nullptr) return Outcome::error("The desktop's task store reported an error.");
  if (storeGone(lib, e)) return Outcome::error("The desktop's task store is not running.");
  if (e->domain == lib.clientErrorQuark() &&
      (e->code == E_CLIENT_ERROR_INVALID_QUERY || e->code == E_CLIENT_ERROR_QUERY_REFUSED)) {
    return Outcome::error("The desktop's task store refused the query.");
  }
  if (e->domain == lib.clientErrorQuark() &&
      (e->code == E_CLIENT_ERROR_PERMISSION_DENIED || e->code == E_CLIENT_ERROR_NOT_SUPPORTED)) {
    return Outcome::error("The desktop's task store refused the change.");
  }
  // For example, G_IO_ERROR_NOT_FOUND, code 1, ends in "(g-io-error-quark 1)".
  return Outcome::error("The desktop's task store reported an error (" +
                        std::string(g_quark_to_string(e->domain)) + " " + std::to_string(e->code) +
                        ").");
}

std::optional<StoreError> storeErrorOf(const Outcome& failure) {
  if (failure.timedOut()) return StoreError{std::nullopt, true};
  if (failure.message().empty()) return std::nullopt;
  return StoreError{decodeUtf8Lenient(failure.message()), false};
}

}  // namespace reminders::eds
