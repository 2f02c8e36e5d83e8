#include "store/vdir/status.h"

#include <cstring>

namespace reminders::vdir {

Status Status::fromErrno(int error) { return Status(error, std::strerror(error)); }

Status Status::within(std::string_view context) const {
  if (ok()) return *this;
  return Status(errno_, std::string(context) + ": " + message_ + ".");
}

}  // namespace reminders::vdir
