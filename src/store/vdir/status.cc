#include "store/vdir/status.h"

#include <cstring>

namespace reminders::vdir {

Status Status::fromErrno(int error) { return Status(error, std::strerror(error)); }

Status Status::within(std::string_view context) const {
  if (ok()) return *this;
  std::string message = std::string(context) + ": " + message_;
  if (!message.ends_with('.')) message += '.';
  return Status(errno_, std::move(message));
}

}  // namespace reminders::vdir
