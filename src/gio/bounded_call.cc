#include "gio/bounded_call.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "os/never_destroyed.h"
#include "store/thread_start.h"

namespace reminders::gio {
namespace {

// One thread for the whole process, started by the first bounded call and never stopped: the
// process ends with _Exit, so nothing has to join it.
class Watchdog {
 public:
  static Watchdog& instance() {
    static os::NeverDestroyed<Watchdog> watchdog;
    return watchdog.get();
  }

  uint64_t arm(std::chrono::steady_clock::time_point at, GCancellable* cancellable,
               std::shared_ptr<BoundedCall::State> state) {
    std::lock_guard lock(mutex_);
    const uint64_t ticket = ++tickets_;
    pending_.emplace(ticket, Entry{at, G_CANCELLABLE(g_object_ref(cancellable)), std::move(state)});
    if (!started_) {
      // Where no thread can be started (a process limit) this call goes without its bound, and
      // the next one tries again; the process never ends on a failed start.
      started_ = startThread(std::make_shared<std::function<void()>>([this] { run(); })) == 0;
    }
    wake_.notify_one();
    return ticket;
  }

  void disarm(uint64_t ticket) {
    GCancellable* cancellable = nullptr;
    {
      std::lock_guard lock(mutex_);
      const auto found = pending_.find(ticket);
      if (found == pending_.end()) return;
      cancellable = found->second.cancellable;
      pending_.erase(found);
    }
    g_object_unref(cancellable);
  }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point at;
    GCancellable* cancellable;
    std::shared_ptr<BoundedCall::State> state;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->second.at < first->second.at) first = it;
      }
      // A copy: the entry may be disarmed (erased) while this thread waits.
      const std::chrono::steady_clock::time_point at = first->second.at;
      if (std::chrono::steady_clock::now() < at) {
        wake_.wait_until(lock, at);
        continue;
      }
      Entry expired = std::move(first->second);
      pending_.erase(first);
      expired.state->timedOut.store(true);
      lock.unlock();
      g_cancellable_cancel(expired.cancellable);
      g_object_unref(expired.cancellable);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<uint64_t, Entry> pending_;
  uint64_t tickets_ = 0;
  bool started_ = false;
};

}  // namespace

BoundedCall::BoundedCall(std::chrono::milliseconds bound)
    : cancellable_(g_cancellable_new()), state_(std::make_shared<State>()) {
  ticket_ =
      Watchdog::instance().arm(std::chrono::steady_clock::now() + bound, cancellable_, state_);
}

BoundedCall::~BoundedCall() {
  Watchdog::instance().disarm(ticket_);
  g_object_unref(cancellable_);
}

}  // namespace reminders::gio
