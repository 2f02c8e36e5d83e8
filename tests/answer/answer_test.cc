// The answer line: its shapes, its one line feed, the exit status, and the fallback line.
#include "answer/answer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

const Text kLoneSurrogate =
    u"a\xD83D"
    u"b";

struct AnswerCase {
  const char* name;
  std::function<void()> body;
  std::string line;
  int exitStatus;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, WritesOneLineAndExits) {
  const ChildResult r = runCallInChild(GetParam().body);
  expectAnswer(r, GetParam().line, GetParam().exitStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, AnswerTest,
    ::testing::Values(
        AnswerCase{"OkWithoutDataIsNull", [] { ok(); }, R"({"ok":true,"data":null})", 0},
        AnswerCase{"OkWithEmptyArray", [] { ok(Json::array()); }, R"({"ok":true,"data":[]})", 0},
        AnswerCase{"BooleansAndIntegersKeptApart",
                   [] {
                     ok(Json{{"granted", false}, {"readOnly", 0}, {"x", 1}, {"y", true}});
                   },
                   R"({"ok":true,"data":{"granted":false,"readOnly":0,"x":1,"y":true}})", 0},
        AnswerCase{"FailHasThreeMembers", [] { fail("not-found", u"Gone."); },
                   R"({"ok":false,"code":"not-found","message":"Gone."})", 1},
        AnswerCase{"MissingMessageIsEmpty", [] { fail("failed", OptText()); },
                   R"({"ok":false,"code":"failed","message":""})", 1},
        AnswerCase{"LineFeedAndQuotesEscaped", [] { fail("bad-args", u"a \"b\"\nc\\"); },
                   R"({"ok":false,"code":"bad-args","message":"a \"b\"\nc\\"})", 1},
        AnswerCase{"NonAsciiAsUtf8", [] { ok(jsonText(u"\u00E9\U0001F600")); },
                   "{\"ok\":true,\"data\":\"\xC3\xA9\xF0\x9F\x98\x80\"}", 0},
        AnswerCase{"UnpairedSurrogateFallsBack", [] { ok(jsonText(kLoneSurrogate)); },
                   std::string(kFallbackLine.substr(0, kFallbackLine.size() - 1)), 1},
        AnswerCase{"ArrayAnswerEmpty", [] { ArrayAnswer().finish(); }, R"({"ok":true,"data":[]})",
                   0},
        AnswerCase{"ArrayAnswerRecordsInOrder",
                   [] {
                     ArrayAnswer answer(1, 8);
                     answer.append(reminders::Json{{"id", "a"}, {"due", "2024-03-05"}});
                     answer.append(reminders::Json{{"id", "b"}, {"readOnly", 1}});
                     answer.finish();
                   },
                   R"({"ok":true,"data":[{"id":"a","due":"2024-03-05"},{"id":"b","readOnly":1}]})", 0},
        AnswerCase{"ArrayAnswerOneBadRecordFallsBack",
                   [] {
                     ArrayAnswer answer;
                     answer.append(Json{{"id", "a"}});
                     answer.append(Json{{"id", jsonText(kLoneSurrogate)}});
                     answer.append(Json{{"id", "c"}});
                     answer.finish();
                   },
                   std::string(kFallbackLine.substr(0, kFallbackLine.size() - 1)), 1},
        AnswerCase{"FallbackEvenFromAFailure", [] { fail("failed", kLoneSurrogate); },
                   std::string(kFallbackLine.substr(0, kFallbackLine.size() - 1)), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Answer, FallbackLineIsExactly81Bytes) {
  const ChildResult r = runCallInChild([] { emitObject(Json{{"t", jsonText(u"\xDE00")}}, 0); });
  EXPECT_EQ(r.out.size(), 81u);
  EXPECT_EQ(r.out, kFallbackLine);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "");
}

TEST(Answer, ExitStatusSurvivesAClosedReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    fail("failed", u"Nobody reads this.");
  }
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace reminders::testing
