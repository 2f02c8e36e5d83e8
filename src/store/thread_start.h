// The one way the backends start a thread of their own.
#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "answer/answer.h"

namespace reminders {

// Starts `task` on a thread of its own (detached). Returns 0, or the errno value when no thread
// can be started (a process limit, no memory for its stack or its state); the task is then still
// the caller's to run or drop. Memory that runs out on that thread where the task does not
// handle it (on the way to reporting its result) is the run's answer, "The helper ran out of
// memory.": nothing else may end the process.
inline int startThread(const std::shared_ptr<std::function<void()>>& task) {
  try {
    std::thread([task] {
      try {
        (*task)();
      } catch (const std::bad_alloc&) {
        answerOutOfMemory();
      }
    }).detach();
    return 0;
  } catch (const std::system_error& e) {
    return e.code().value();
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

}  // namespace reminders
