#include "store/eds/store_errors.h"

#include "text/utf.h"

namespace reminders::eds {

StoreError described(std::string message, bool timedOut) {
  return StoreError{decodeUtf8Lenient(message), timedOut};
}

StoreError noAnswer() { return StoreError{std::nullopt, true}; }

bool storeGone(const Libecal& lib, const GError* e) {
  return e != nullptr &&
         (e->domain == G_DBUS_ERROR || (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CLOSED) ||
          (e->domain == lib.clientErrorQuark() && e->code == E_CLIENT_ERROR_DBUS_ERROR));
}

StoreError storeError(const Libecal& lib, const CallResult& call) {
  const GError* e = call.error();
  if (call.timedOut()) return noAnswer();
  if (e == nullptr) return described("The desktop's task store reported an error.");
  if (storeGone(lib, e)) return described("The desktop's task store is not running.");
  if (e->domain == lib.clientErrorQuark() &&
      (e->code == E_CLIENT_ERROR_INVALID_QUERY || e->code == E_CLIENT_ERROR_QUERY_REFUSED)) {
    return described("The desktop's task store refused the query.");
  }
  if (e->domain == lib.clientErrorQuark() &&
      (e->code == E_CLIENT_ERROR_PERMISSION_DENIED || e->code == E_CLIENT_ERROR_NOT_SUPPORTED)) {
    return described("The desktop's task store refused the change.");
  }
  return described("The desktop's task store reported an error (" +
                   std::string(g_quark_to_string(e->domain)) + " " + std::to_string(e->code) +
                   ").");
}

}  // namespace reminders::eds
