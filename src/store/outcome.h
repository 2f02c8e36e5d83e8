// The one error shape of the stores: success, or an English sentence saying what failed, with
// the errno behind it when a system call failed; or no answer in time from a store's service.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace reminders {

class [[nodiscard]] Outcome {
 public:
  Outcome() = default;  // success
  static Outcome error(std::string message) { return Outcome(0, std::move(message)); }
  // A failed system call: the message is the system's text for `error`.
  static Outcome fromErrno(int error) { return Outcome(error, std::strerror(error)); }
  // A call that had no answer within its bound (a store that bounds its calls). It carries no
  // sentence: the command answers for it in words of its own.
  static Outcome noAnswer() {
    Outcome out(0, "");
    out.timedOut_ = true;
    return out;
  }

  bool ok() const { return failed_ == false; }
  // The errno of a failed system call; 0 for success and for other failures.
  int errnoValue() const { return errno_; }
  const std::string& message() const { return message_; }
  bool timedOut() const { return timedOut_; }

  // How a failed open or read of an entry counts. Only these may be taken as "the entry is not
  // there": no such name, a name too long for any entry (an identifier from outside may hold
  // one), a part of the path that is no directory, or a symbolic link (which the store never
  // follows).
  bool notThere() const {
    return errno_ == ENOENT || errno_ == ENAMETOOLONG || errno_ == ENOTDIR || errno_ == ELOOP;
  }
  // The helper may not read it (its mode or the directory's).
  bool denied() const { return errno_ == EACCES || errno_ == EPERM; }

  // The same failure told as "CONTEXT: MESSAGE.", for a failed system call named by what it
  // was doing ("Could not save the reminder"); a message that is a sentence already keeps its
  // one full stop.
  Outcome within(std::string_view context) const {
    if (ok() || timedOut_) return *this;
    std::string message = std::string(context) + ": " + message_;
    if (!message.ends_with('.')) message += '.';
    return Outcome(errno_, std::move(message));
  }

 private:
  Outcome(int error, std::string message)
      : failed_(true), errno_(error), message_(std::move(message)) {}

  bool failed_ = false;
  int errno_ = 0;
  bool timedOut_ = false;
  std::string message_;
};

}  // namespace reminders
