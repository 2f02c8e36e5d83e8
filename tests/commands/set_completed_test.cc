// close and reopen: the state is compared after the lookup, and only a change is saved.
#include <gtest/gtest.h>

#include "commands/change_fixture.h"
#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

struct StateCase {
  const char* name;
  const char* word;
  bool startCompleted;
  bool saves;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class SetCompletedTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(SetCompletedTest, SavesOnlyAChange) {
  const StateCase& c = GetParam();
  OneReminder f;
  f.reminder->completed_ = c.startCompleted;
  f.reminder->due_ = timeComponents(2024, 3, 10, 9, 30, "Europe/Berlin");
  f.reminder->alarms_ =
      std::vector<std::shared_ptr<Alarm>>{std::make_shared<FakeAlarm>(utc(2024, 3, 10, 8, 15))};
  const Json untouched = reminderJson(*f.reminder);

  const ChildResult r = runInChild(f.platform, {c.word, "--id", "R"});
  expectAnswer(r, kChanged, 0);
  const auto saves = r.recordsOf("save");
  if (!c.saves) {
    EXPECT_TRUE(saves.empty());
    return;
  }
  ASSERT_EQ(saves.size(), 1u);
  // The completed flag is the one thing that changes.
  Json expected = untouched;
  expected["completed"] = !c.startCompleted;
  EXPECT_EQ(saves[0]["reminder"], expected);
}

INSTANTIATE_TEST_SUITE_P(States, SetCompletedTest,
                         ::testing::Values(StateCase{"CloseOpen", "close", false, true},
                                           StateCase{"CloseCompleted", "close", true, false},
                                           StateCase{"ReopenCompleted", "reopen", true, true},
                                           StateCase{"ReopenOpen", "reopen", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SetCompleted, ListIsCheckedBeforeTheState) {
  // Even a run that would change nothing is refused for a list that allows no changes.
  for (const auto& [word, completed] : {std::pair{"close", true}, std::pair{"reopen", false}}) {
    SCOPED_TRACE(word);
    OneReminder f;
    f.reminder->completed_ = completed;
    f.list->writable_ = false;
    const ChildResult r = runInChild(f.platform, {word, "--id", "R"});
    expectAnswer(r, kReadOnly, 1);
    EXPECT_TRUE(r.recordsOf("save").empty());
  }
}

TEST(SetCompleted, NoChangeNeedsNoSaveEvenWhenSavesFail) {
  OneReminder f;
  f.reminder->completed_ = true;
  f.platform.saveSucceeds = false;
  const ChildResult r = runInChild(f.platform, {"close", "--id", "R"});
  expectAnswer(r, kChanged, 0);
  EXPECT_TRUE(r.recordsOf("save").empty());
}

TEST(SetCompleted, OtherFlagsAreRefusedBeforeTheLookup) {
  OneReminder f;
  const ChildResult r = runInChild(f.platform, {"close", "--id", "R", "--due", "2024-03-12"});
  expectAnswer(r, badArgs(R"(Unknown flag \"--due\".)"), 1);
  EXPECT_TRUE(r.recordsOf("calendarItemWithIdentifier").empty());
}

}  // namespace
}  // namespace reminders::testing
