// The backends' one way to start a thread.
#include "store/thread_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/child_run.h"
#include "support/expect.h"

namespace reminders {
namespace {

using testing::ChildResult;
using testing::expectAnswer;
using testing::runCallInChild;

// Memory that runs out on the started thread is the run's answer, not an abort without one.
TEST(StartThread, MemoryRunningOutOnTheThreadIsTheAnswer) {
  const ChildResult r = runCallInChild([] {
    auto task = std::make_shared<std::function<void()>>([] { throw std::bad_alloc(); });
    if (startThread(task) != 0) return;
    std::this_thread::sleep_for(std::chrono::seconds(10));
  });
  expectAnswer(r, R"({"ok":false,"code":"failed","message":"The helper ran out of memory."})", 1);
}

// Each part runs once, and all of them have ended when forEach returns.
TEST(ForEach, RunsEveryPartOnceAndWaitsForThem) {
  for (const size_t n : {size_t{0}, size_t{1}, size_t{5}}) {
    std::vector<std::atomic<int>> runs(n);
    forEach(n, [&](size_t i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++runs[i];
    });
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(runs[i].load(), 1) << "part " << i << " of " << n;
  }
}

// Memory that runs out in a part is the run's answer, not an abort on a joinable thread.
TEST(ForEach, MemoryRunningOutInAPartIsTheAnswer) {
  const ChildResult r = runCallInChild([] {
    forEach(2, [](size_t i) {
      if (i == 1) throw std::bad_alloc();
      std::this_thread::sleep_for(std::chrono::seconds(10));
    });
  });
  expectAnswer(r, R"({"ok":false,"code":"failed","message":"The helper ran out of memory."})", 1);
}

}  // namespace
}  // namespace reminders
