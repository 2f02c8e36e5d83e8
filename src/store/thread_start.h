// The one way the backends start threads of their own: one detached, or one per part of a job.
#pragma once

#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

// Runs `body` for 0..n-1, each on a thread of its own where one can be started (on the caller's
// thread otherwise, and for a single one), and waits for them all. Memory that runs out in
// `body` is the run's answer, as in startThread: an exception would leave the started threads
// joinable, which ends the process without an answer.
inline void forEach(size_t n, const std::function<void(size_t)>& body) {
  if (n == 1) {
    body(0);
    return;
  }
  const auto guarded = [&body](size_t i) {
    try {
      body(i);
    } catch (const std::bad_alloc&) {
      answerOutOfMemory();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    try {
      threads.emplace_back(guarded, i);
    } catch (const std::system_error&) {
      guarded(i);
    } catch (const std::bad_alloc&) {
      guarded(i);
    }
  }
  for (auto& t : threads) t.join();
}

}  // namespace reminders
