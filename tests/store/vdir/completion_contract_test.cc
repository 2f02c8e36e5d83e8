// The seam's completion contract on the local store: completing sets the completion date to
// the current instant, whatever the reminder held; reopening clears it.
#include "store_fixture.h"

namespace reminders::vdir::testing {
namespace {

class CompletionContract : public StoreTest {};

TEST_F(CompletionContract, CompletingDatesItNowAndReopeningClearsTheDate) {
  struct Case {
    const char* name;
    std::string todoLines;
    bool complete;
  };
  const Case cases[] = {
      {"an open reminder closed", "SUMMARY:a\n", true},
      {"a completed one completed again",
       "SUMMARY:b\nSTATUS:COMPLETED\nCOMPLETED:20240312T081500Z\n", true},
      {"a completed one without a date completed again", "SUMMARY:c\nSTATUS:COMPLETED\n", true},
      {"a completed one reopened", "SUMMARY:d\nSTATUS:COMPLETED\nCOMPLETED:20240312T081500Z\n",
       false},
      {"an open one reopened", "SUMMARY:e\n", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = std::string("t") + std::to_string(n++);
    write("a/l/" + name + ".ics", todoFile(c.todoLines));
    auto s = store();
    auto r = reminder(*s, u"a/l/" + std::u16string(name.begin(), name.end()));
    ASSERT_NE(r, nullptr) << c.name;
    const Instant before = wallNow();
    r->setCompleted(c.complete);
    const Instant after = wallNow();
    EXPECT_EQ(r->isCompleted(), c.complete) << c.name;
    if (c.complete) {
      ASSERT_TRUE(r->completionDate().has_value()) << c.name;
      EXPECT_GE(*r->completionDate(), before) << c.name;
      EXPECT_LE(*r->completionDate(), after) << c.name;
    } else {
      EXPECT_FALSE(r->completionDate().has_value()) << c.name;
    }
  }
}

}  // namespace
}  // namespace reminders::vdir::testing
