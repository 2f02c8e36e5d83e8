/*
 * Turns errno values into outcomes and puts context before a failure's message: "save" and "Disk
 * full" become "save: Disk full.", with the errno kept.
 */
#include "store/vdir/outcome.h"

#include <cstring>

namespace reminders::vdir {

Outcome Outcome::fromErrno(int error) { return Outcome(error, std::strerror(error)); }

Outcome Outcome::within(std::string_view context) const {
  if (ok()) return *this;
  std::string message = std::string(context) + ": " + message_;
  if (!message.ends_with('.')) message += '.';
  return Outcome(errno_, std::move(message));
}

}  // namespace reminders::vdir
