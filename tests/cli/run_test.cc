// The command line as the host types it: every refusal of the front end, its order, and what is
// handed on.
#include <gtest/gtest.h>

#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  std::string line;
  int64_t status = kStatusAuthorized;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, AnswersAsExpected) {
  const auto& c = GetParam();
  FakePlatform platform;
  platform.status = c.status;
  const ChildResult r = runInChild(platform, c.args);
  expectAnswer(r, c.line, c.line.starts_with(R"({"ok":true)") ? 0 : 1);
}

const std::string kInvalidUtf8 = "\xC3\x28";

INSTANTIATE_TEST_SUITE_P(
    Refusals, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"WordCaseMatters", {"Status"}, badArgs(R"(Unknown command \"Status\".)")},
        CommandLineCase{"UpperCaseWord", {"LISTS"}, badArgs(R"(Unknown command \"LISTS\".)")},
        CommandLineCase{"EmptyWord", {""}, badArgs(R"(Unknown command \"\".)")},
        CommandLineCase{"InvalidUtf8Word", {kInvalidUtf8}, badArgs(R"(Unknown command \"\".)")},
        CommandLineCase{"FlagAsWord", {"--lists", "x"}, badArgs(R"(Unknown command \"--lists\".)")},
        CommandLineCase{
            "StatusWithFlag", {"status", "--lists", "x"}, badArgs(R"(Unknown flag \"--lists\".)")},
        CommandLineCase{
            "StatusWithWord", {"status", "now"}, badArgs(R"(Unexpected argument \"now\".)")},
        CommandLineCase{
            "ListsTakesNoFlag", {"lists", "--lists", "x"}, badArgs(R"(Unknown flag \"--lists\".)")},
        CommandLineCase{
            "RequestTakesNoFlag", {"request", "--id", "x"}, badArgs(R"(Unknown flag \"--id\".)")},
        CommandLineCase{
            "FlagLast", {"open", "--lists"}, badArgs(R"(The flag \"--lists\" needs a value.)")},
        CommandLineCase{
            "NameBeforeValue", {"open", "--bogus"}, badArgs(R"(Unknown flag \"--bogus\".)")},
        CommandLineCase{"StrayAfterPair",
                        {"open", "--lists", "A", "B"},
                        badArgs(R"(Unexpected argument \"B\".)")},
        CommandLineCase{
            "BareDashes", {"open", "--", "A"}, badArgs(R"(Unexpected argument \"--\".)")},
        CommandLineCase{
            "SingleDash", {"open", "-l", "A"}, badArgs(R"(Unexpected argument \"-l\".)")},
        CommandLineCase{
            "NoEqualsForm", {"open", "--lists=A"}, badArgs(R"(Unknown flag \"--lists=A\".)")},
        CommandLineCase{
            "FlagCaseMatters", {"open", "--Lists", "A"}, badArgs(R"(Unknown flag \"--Lists\".)")},
        CommandLineCase{"InvalidUtf8Flag",
                        {"open", kInvalidUtf8, "A"},
                        badArgs(R"(Unexpected argument \"(null)\".)")},
        CommandLineCase{"QuotesAndLineFeedEscaped",
                        {"say \"hi\"\nnow"},
                        badArgs(R"(Unknown command \"say \"hi\"\nnow\".)")},
        CommandLineCase{"FlagsBeforeAccess",
                        {"open", "--bogus", "A"},
                        badArgs(R"(Unknown flag \"--bogus\".)"),
                        kStatusDenied},
        CommandLineCase{"GateBeforeRequiredFlag", {"close"}, kNotDetermined, kStatusNotDetermined}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, NoCommandWord) {
  for (const auto& argv :
       {std::vector<std::string>{"reminders-helper"}, std::vector<std::string>{}}) {
    FakePlatform platform;
    const ChildResult r = runInChildArgv(platform, argv);
    expectAnswer(r, badArgs("No command given."), 1);
    EXPECT_TRUE(r.recordsOf("storeCreated").empty());
  }
}

TEST(CommandLine, RefusalsComeBeforeTheStoreIsMade) {
  FakePlatform platform;
  const ChildResult r = runInChild(platform, {"open", "--lists", "A", "B"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.recordsOf("storeCreated").empty());
  EXPECT_TRUE(r.recordsOf("status").empty());
}

TEST(CommandLine, WellFormedLinesReachTheStoreOnce) {
  // Valueless, repeated and odd-looking values are all accepted by the parser.
  const std::vector<std::vector<std::string>> accepted = {
      {"open", "--lists", "--lists"},
      {"open", "--lists", "A", "--lists", "B"},
      {"open", "--lists", ""},
      {"open", "--lists", kInvalidUtf8},
      {"forward", "--due", "D", "--id", "X"},
      {"completed", "--since", " "},
  };
  for (const auto& args : accepted) {
    FakePlatform platform;
    const ChildResult r = runInChild(platform, args);
    EXPECT_EQ(r.err, "") << args[0];
    EXPECT_EQ(r.recordsOf("storeCreated").size(), 1u) << args[0];
    EXPECT_EQ(r.recordsOf("status").size(), 1u) << args[0];
  }
}

}  // namespace
}  // namespace reminders::testing
