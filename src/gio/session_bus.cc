/*
 * Finds a session bus address before letting GIO connect, then puts two kinds of question to the
 * bus daemon over that connection. sessionBus comes first, and its non-null result is what the two
 * queries take. Both fill a NameAnswers whose holds runs parallel to the names asked, with false
 * wherever no reply came. One query runs several asynchronous calls on a main loop of its own, the
 * other makes a single blocking call.
 */
#include "gio/session_bus.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "gio/bounded_call.h"

namespace reminders::gio {
namespace {

bool haveSessionAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A variable set to the empty string counts as unset, so the socket under the runtime directory
  // is still tried.
  if (address != nullptr && address[0] != '\0') return true;
  // GIO's connection to the user's bus when the variable is unset; without it GIO would try to
  // launch a bus of its own through X11.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether a call's error is its own timeout: the bus daemon did not answer.
bool timedOutError(GError* e) {
  // Takes ownership of the error and frees it, so callers must not touch it afterwards; null means
  // no error and gives false.
  const bool timedOut = e != nullptr && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
  if (e != nullptr) g_error_free(e);
  return timedOut;
}

}  // namespace

// True for an empty list. A name without an answer holds false, so a failed question makes this
// false too.
bool NameAnswers::all() const {
  return std::all_of(holds.begin(), holds.end(), [](bool h) { return h; });
}

GDBusConnection* sessionBus(bool& timedOut) {
  timedOut = false;
  if (!haveSessionAddress()) return nullptr;
  // A bus daemon that accepts the connection but answers nothing holds the handshake until the
  // bound cancels it.
  GDBusConnection* bus = nullptr;
  const CallResult call = callWithin(std::chrono::milliseconds(kBusQueryMs),
                                     [&bus](GCancellable* cancellable, GError** e) {
                                       bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, e);
                                       return bus != nullptr;
                                     });
  timedOut = call.timedOut();
  return bus;
}

NameAnswers namesHaveOwners(GDBusConnection* bus, const std::vector<std::string>& names) {
  struct Answers {
    size_t pending = 0;
    NameAnswers said;
  } answers;
  answers.pending = names.size();
  answers.said.holds.assign(names.size(), false);
  struct Ask {
    Answers* answers;
    size_t index;
  };
  std::vector<Ask> asks;
  // Pending calls keep pointers to elements of asks; without the reserve, a growing vector would
  // move them and leave those pointers dangling.
  asks.reserve(names.size());
  auto done = [](GObject* source, GAsyncResult* result, gpointer data) {
    auto* ask = static_cast<Ask*>(data);
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
    if (timedOutError(e)) ask->answers->said.timedOut = true;
    gboolean owned = FALSE;
    if (reply != nullptr) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    } else {
      // Any failure clears answered; a timeout has also set timedOut above.
      ask->answers->said.answered = false;
    }
    ask->answers->said.holds[ask->index] = owned;
    --ask->answers->pending;
  };
  GMainContext* context = g_main_context_new();
  // GIO delivers a call's result to the context that is thread-default when the call starts, so
  // the push must precede the calls. The loop below then runs only their callbacks, not the
  // handlers of the program's main context.
  g_main_context_push_thread_default(context);
  for (size_t i = 0; i < names.size(); ++i) {
    asks.push_back({&answers, i});
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", names[i].c_str()), G_VARIANT_TYPE("(b)"),
                           G_DBUS_CALL_FLAGS_NONE, kBusQueryMs, nullptr, done, &asks.back());
  }
  // Each call ends by its answer or its timeout, so the loop ends.
  while (answers.pending > 0) g_main_context_iteration(context, TRUE);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return answers.said;
}

NameAnswers activatableNames(GDBusConnection* bus, const std::vector<std::string>& names) {
  NameAnswers said;
  said.holds.assign(names.size(), false);
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kBusQueryMs,
      nullptr, &e);
  said.answered = reply != nullptr;
  said.timedOut = timedOutError(e);
  if (reply == nullptr) return said;
  GVariantIter* activatable = nullptr;
  g_variant_get(reply, "(as)", &activatable);
  const gchar* name = nullptr;
  // "&s" borrows the string from the reply, so the reply is released only after the loop.
  while (g_variant_iter_next(activatable, "&s", &name)) {
    // No break on a match: a name asked twice gets true in both places.
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) said.holds[i] = true;
    }
  }
  g_variant_iter_free(activatable);
  g_variant_unref(reply);
  return said;
}

}  // namespace reminders::gio
