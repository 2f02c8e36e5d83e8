// A value that lives until the process ends and is never destroyed.
#pragma once

#include <new>
#include <utility>

namespace reminders::os {

// For the process-wide tables and caches: a run ends with _Exit while store threads may still
// be reading them, so no destructor may take them away, and none runs. Made as a function-local
// static (`static NeverDestroyed<T> table;`), it is built on first use, once, thread-safely.
template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace reminders::os
