// A bound on one call through GIO (to the session bus, or to a store behind it).
//
// GDBus waits 25 s for an answer by default, and a store's library longer when it opens a list;
// a stalled daemon (stopped, or busy without end) would hold the helper that long. Such a call
// therefore takes the cancellable of a BoundedCall, which a watchdog thread cancels when the
// bound passes; the call then returns at once with G_IO_ERROR_CANCELLED.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

namespace reminders::gio {

class BoundedCall {
 public:
  explicit BoundedCall(std::chrono::milliseconds bound);
  ~BoundedCall();
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  // Passed to the call; cancelled when the bound passes.
  GCancellable* cancellable() const { return cancellable_; }
  // Whether the bound passed (and the call was cancelled for it).
  bool timedOut() const { return state_->timedOut.load(); }

  struct State {
    std::atomic<bool> timedOut{false};
  };

 private:
  GCancellable* cancellable_;
  std::shared_ptr<State> state_;
  uint64_t ticket_;
};

// What one bounded call came to: whether it succeeded; when it failed, whether it failed for its
// bound, and the GError it set (owned, and freed with the result).
class CallResult {
 public:
  CallResult(bool done, bool timedOut, GError* error)
      : done_(done), timedOut_(timedOut), error_(error) {}
  ~CallResult() {
    if (error_ != nullptr) g_error_free(error_);
  }
  CallResult(CallResult&& other) noexcept
      : done_(other.done_),
        timedOut_(other.timedOut_),
        error_(std::exchange(other.error_, nullptr)) {}
  CallResult(const CallResult&) = delete;
  CallResult& operator=(const CallResult&) = delete;
  CallResult& operator=(CallResult&&) = delete;

  bool done() const { return done_; }
  // Whether it failed because its bound passed.
  bool timedOut() const { return timedOut_; }
  const GError* error() const { return error_; }
  // Whether the call failed with that error (and not for its bound).
  bool failedWith(GQuark domain, int code) const {
    return !done_ && !timedOut_ && error_ != nullptr && error_->domain == domain &&
           error_->code == code;
  }

 private:
  bool done_;
  bool timedOut_;
  GError* error_;
};

// Makes `call` (a callable taking the GCancellable* of a BoundedCall of `bound` and the GError**
// to set, and returning whether it succeeded) and takes what came of it.
template <typename Call>
CallResult callWithin(std::chrono::milliseconds bound, Call&& call) {
  const BoundedCall bounded(bound);
  GError* error = nullptr;
  const bool done = call(bounded.cancellable(), &error);
  return CallResult(done, !done && bounded.timedOut(), error);
}

}  // namespace reminders::gio
