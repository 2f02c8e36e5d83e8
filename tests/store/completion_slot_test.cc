// The hand-over between a waiting thread and a store completion.
#include "store/completion_slot.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace reminders {
namespace {

using std::chrono::milliseconds;

TEST(CompletionSlot, DeliveryAfterTheWaiterGaveUpIsHarmless) {
  std::weak_ptr<CompletionSlot<std::vector<int>>> watch;
  std::thread late;
  // The delivery waits for the waiter to give up and drop its reference, however slowly the
  // threads are scheduled.
  std::promise<void> waiterGone;
  {
    auto slot = CompletionSlot<std::vector<int>>::make();
    watch = slot;
    late = std::thread([slot, gone = waiterGone.get_future()] {
      gone.wait();
      slot->deliver({1, 2, 3});
    });
    EXPECT_FALSE(slot->waitFor(milliseconds(1)).has_value());
  }
  // The waiter's reference is gone; the completion still holds the slot it writes into.
  waiterGone.set_value();
  late.join();
  EXPECT_TRUE(watch.expired());
}

TEST(CompletionSlot, OnlyTheFirstDeliveryCounts) {
  auto slot = CompletionSlot<int>::make();
  std::thread twice([slot] {
    slot->deliver(1);
    slot->deliver(2);
  });
  EXPECT_EQ(slot->waitFor(std::chrono::seconds(10)), 1);
  twice.join();
  EXPECT_FALSE(slot->waitFor(milliseconds(1)).has_value());
}

TEST(CompletionSlot, DeliveryBeforeTheWaitIsKept) {
  auto slot = CompletionSlot<int>::make();
  slot->deliver(7);
  EXPECT_EQ(slot->waitFor(milliseconds(0)), 7);
}

}  // namespace
}  // namespace reminders
