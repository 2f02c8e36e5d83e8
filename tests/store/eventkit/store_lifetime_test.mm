// The adapter's wrappers against the stand-in, in process: a list or reminder the store handed
// out keeps working after the store instance itself is gone, because each wrapper holds the event
// store that made its object (the stand-in raises when an object outlives its store).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "store/eventkit/eventkit_store.h"

namespace reminders {
namespace {

// Points the stand-in at a fixture of one list and one reminder in it. The stand-in reads its
// fixture once per process, on its first use; no other test of this program uses a store.
class StoreLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/eventkit-lifetime-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = pattern;
    std::ofstream(path_) << R"({"status": 3,
        "lists": [{"id": "L-1", "title": "Home"}],
        "reminders": [{"id": "R-1", "title": "Pay rent", "list": "L-1"}]})";
    ::setenv("EVENTKIT_STANDIN_FIXTURE", path_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("EVENTKIT_STANDIN_FIXTURE");
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
};

TEST_F(StoreLifetime, ListsAndRemindersOutliveTheStoreInstance) {
  const std::unique_ptr<Platform> platform = makeEventKitPlatform();
  std::unique_ptr<Store> store = platform->makeStore();
  ASSERT_NE(store, nullptr);
  std::optional<StoreError> error;
  const auto lists = store->calendarsForEntityType(kEntityTypeReminder, error);
  ASSERT_TRUE(lists.has_value());
  ASSERT_EQ(lists->size(), 1u);
  const std::shared_ptr<ReminderList> list = (*lists)[0];
  const auto reminder =
      std::dynamic_pointer_cast<Reminder>(store->calendarItemWithIdentifier(u"R-1", error));
  EXPECT_FALSE(error.has_value());
  ASSERT_NE(reminder, nullptr);

  store.reset();

  EXPECT_EQ(list->title(), Text(u"Home"));
  EXPECT_EQ(list->calendarIdentifier(), Text(u"L-1"));
  EXPECT_EQ(reminder->title(), Text(u"Pay rent"));
  // A list reached through the reminder afterwards holds the store as well.
  const std::shared_ptr<ReminderList> home = reminder->calendar();
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home->title(), Text(u"Home"));
}

}  // namespace
}  // namespace reminders
