// A bound on one call to the desktop's task store.
//
// GDBus waits 25 s for an answer by default, and libecal longer when it opens a list; a stalled
// daemon (stopped, or busy without end) would hold the helper that long. Every call the store
// makes therefore takes the cancellable of a BoundedCall, which a watchdog thread cancels when
// the bound passes; the call then returns at once with G_IO_ERROR_CANCELLED.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace reminders::eds {

// Bounds for calls that the contract gives no deadline of their own: looking up the registry,
// a list or a task, and a save.
inline constexpr std::chrono::milliseconds kCallBound{10000};
// Opening a list and querying it, the same bound as the query's whole answer.
inline constexpr std::chrono::milliseconds kQueryBound{15000};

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

}  // namespace reminders::eds
