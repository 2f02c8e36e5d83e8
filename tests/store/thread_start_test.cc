// The backends' one way to start a thread.
#include "store/thread_start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace reminders
