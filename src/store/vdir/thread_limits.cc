#include "store/vdir/thread_limits.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace reminders::vdir {

namespace {

// ThreadSanitizer models file descriptors per process: the same number in two threads' own
// tables would look to it like one descriptor used without synchronisation.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

}  // namespace

void raiseDescriptorLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void useOwnDescriptorTable() {
  if (!kThreadSanitizer) ::unshare(CLONE_FILES);
}

size_t usableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace reminders::vdir
