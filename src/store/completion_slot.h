// The meeting point of a waiting main thread and a store completion routine.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>

namespace reminders {

// Held by std::shared_ptr and co-owned by the completion routine, so a completion that comes
// after the waiter has given up still writes into valid memory. The value is written once,
// then the semaphore is signalled; the waiter reads it only after a wait that the signal ended.
template <class T>
class CompletionSlot {
 public:
  static std::shared_ptr<CompletionSlot> make() { return std::make_shared<CompletionSlot>(); }

  // Stores the value and wakes the waiter. Only the first delivery counts: a store that called
  // twice must not write while the waiter reads.
  void deliver(T value) {
    if (delivered_.test_and_set()) return;
    value_ = std::move(value);
    signal_.release();
  }

  // The delivered value, or nothing when `deadline` passes first.
  std::optional<T> waitFor(std::chrono::nanoseconds deadline) {
    if (!signal_.try_acquire_for(deadline)) return std::nullopt;
    return std::move(value_);
  }

 private:
  std::atomic_flag delivered_;
  T value_{};
  std::counting_semaphore<> signal_{0};
};

}  // namespace reminders
