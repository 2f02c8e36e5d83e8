#include "answer/answer.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "text/utf.h"

namespace reminders {
namespace {

void writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // The result of writing is not examined beyond this: the status belongs to the answer.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Json jsonText(const Text& text) { return Json(encodeUtf8Lossless(text)); }

void emitObject(const Json& answer, int exitStatus) {
  std::string line;
  try {
    line = answer.dump();
    line.push_back('\n');
  } catch (const Json::exception&) {
    line.assign(kFallbackLine);
    exitStatus = 1;
  }
  // A reader that went away must not turn the answer's exit status into a signal.
  std::signal(SIGPIPE, SIG_IGN);
  writeAll(line);
  // _Exit: no static destructor may run while a store thread might still be alive.
  std::_Exit(exitStatus);
}

void ok(Json data) { emitObject(Json{{"ok", true}, {"data", std::move(data)}}, 0); }

void fail(std::string_view code, const OptText& message) {
  emitObject(Json{{"ok", false},
                  {"code", std::string(code)},
                  {"message", jsonText(message.value_or(Text()))}},
             1);
}

}  // namespace reminders
