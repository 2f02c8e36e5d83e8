// The lookup and the save shared by close, reopen and forward, checked through each of them.
#include <gtest/gtest.h>

#include <functional>

#include "answer/answer.h"
#include "commands/change_fixture.h"
#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

// The three change commands, each with what it needs besides --id to reach the lookup, and a
// fixture state in which it has a change to save.
struct ChangeCommand {
  const char* word;
  std::vector<std::string> otherArgs;
  bool startCompleted;
};

const std::vector<ChangeCommand> kChangeCommands = {
    {"close", {}, false},
    {"reopen", {}, true},
    {"forward", {"--due", "2024-03-12"}, false},
};

std::vector<std::string> argsOf(const ChangeCommand& command, std::vector<std::string> idArgs) {
  std::vector<std::string> args{command.word};
  args.insert(args.end(), command.otherArgs.begin(), command.otherArgs.end());
  args.insert(args.end(), idArgs.begin(), idArgs.end());
  return args;
}

struct LookupCase {
  const char* name;
  std::vector<std::string> idArgs;
  std::function<void(OneReminder&)> setUp;
  std::string line;
  // The identifier the store was asked for, when it was asked at all.
  std::optional<std::string> lookedUp = std::nullopt;
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, RefusesBeforeAnythingIsSaved) {
  const LookupCase& c = GetParam();
  for (const ChangeCommand& command : kChangeCommands) {
    SCOPED_TRACE(command.word);
    OneReminder f;
    f.reminder->completed_ = command.startCompleted;
    if (c.setUp) c.setUp(f);
    const ChildResult r = runInChild(f.platform, argsOf(command, c.idArgs));
    expectAnswer(r, c.line, 1);
    EXPECT_TRUE(r.recordsOf("save").empty());
    const auto lookups = r.recordsOf("calendarItemWithIdentifier");
    if (!c.lookedUp) {
      EXPECT_TRUE(lookups.empty());
      continue;
    }
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0]["id"], *c.lookedUp);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, LookupTest,
    ::testing::Values(
        LookupCase{"IdMissing", {}, nullptr, badArgs(R"(The flag \"--id\" is required.)")},
        LookupCase{"IdEmpty", {"--id", ""}, nullptr, badArgs(R"(The flag \"--id\" is required.)")},
        LookupCase{"IdNotUtf8",
                   {"--id", "\xC3\x28"},
                   nullptr,
                   badArgs(R"(The flag \"--id\" is required.)")},
        LookupCase{"UnknownId", {"--id", "nope"}, nullptr, kNotFound, "nope"},
        LookupCase{"BlanksAroundAreKept", {"--id", " R "}, nullptr, kNotFound, " R "},
        LookupCase{"CaseMatters", {"--id", "r"}, nullptr, kNotFound, "r"},
        LookupCase{"AnEventIsNoReminder",
                   {"--id", "E"},
                   [](OneReminder& f) { f.platform.items[u"E"] = std::make_shared<FakeEvent>(); },
                   kNotFound,
                   "E"},
        LookupCase{"ListDoesNotAllowChanges",
                   {"--id", "R"},
                   [](OneReminder& f) { f.list->writable_ = false; },
                   kReadOnly,
                   "R"},
        LookupCase{"ReminderWithoutList",
                   {"--id", "R"},
                   [](OneReminder& f) { f.reminder->list_ = nullptr; },
                   kReadOnly,
                   "R"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Lookup, TheLastIdWins) {
  OneReminder f;
  f.platform.addReminder(u"Y", u"Other", f.list);
  const ChildResult r = runInChild(f.platform, {"close", "--id", "R", "--id", "Y"});
  expectAnswer(r, kChanged, 0);
  const auto saves = r.recordsOf("save");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0]["reminder"]["id"], "Y");
}

TEST(Save, SuccessIsCommittedAndAnswered) {
  for (const ChangeCommand& command : kChangeCommands) {
    SCOPED_TRACE(command.word);
    OneReminder f;
    f.reminder->completed_ = command.startCompleted;
    const ChildResult r = runInChild(f.platform, argsOf(command, {"--id", "R"}));
    expectAnswer(r, kChanged, 0);
    const auto saves = r.recordsOf("save");
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0]["commit"], true);
    EXPECT_EQ(saves[0]["reminder"]["id"], "R");
  }
}

struct RefusedSaveCase {
  const char* name;
  std::optional<StoreError> error;
  std::string line;
};

void PrintTo(const RefusedSaveCase& c, std::ostream* os) { *os << c.name; }

class RefusedSaveTest : public ::testing::TestWithParam<RefusedSaveCase> {};

TEST_P(RefusedSaveTest, AnswersFailed) {
  for (const ChangeCommand& command : kChangeCommands) {
    SCOPED_TRACE(command.word);
    OneReminder f;
    f.reminder->completed_ = command.startCompleted;
    f.platform.saveSucceeds = false;
    f.platform.saveError = GetParam().error;
    const ChildResult r = runInChild(f.platform, argsOf(command, {"--id", "R"}));
    expectAnswer(r, GetParam().line, 1);
    EXPECT_EQ(r.recordsOf("save").size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, RefusedSaveTest,
    ::testing::Values(
        RefusedSaveCase{"NoError", std::nullopt, kNotSaved},
        RefusedSaveCase{"ErrorWithoutDescription", StoreError{std::nullopt}, kNotSaved},
        RefusedSaveCase{"EmptyDescriptionIsUsed", StoreError{u""},
                        R"({"ok":false,"code":"failed","message":""})"},
        // The store's words are not sentences of ours: no full stop is added, quotes are escaped.
        RefusedSaveCase{"DescriptionAsItIs", StoreError{u"Disk \"A\" is full\n\u00e9\U0001F600"},
                        "{\"ok\":false,\"code\":\"failed\",\"message\":\"Disk \\\"A\\\" is "
                        "full\\n\xC3\xA9\xF0\x9F\x98\x80\"}"},
        // Not repaired: a description the writer cannot encode ends in the fallback line.
        RefusedSaveCase{"LoneSurrogateGivesFallbackLine",
                        StoreError{Text(u"bad ") + char16_t(0xD800)},
                        std::string(kFallbackLine.substr(0, kFallbackLine.size() - 1))}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reminders::testing
