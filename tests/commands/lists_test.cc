// `lists`: every reminder list, sorted by account and title, as the host reads it.
#include <gtest/gtest.h>

#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

TEST(Lists, NoListsIsAnEmptyArray) {
  for (const bool absent : {false, true}) {
    FakePlatform platform;
    platform.listsAbsent = absent;
    const ChildResult r = runInChild(platform, {"lists"});
    expectAnswer(r, R"({"ok":true,"data":[]})", 0);
    const auto calls = r.recordsOf("calendars");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["entityType"], 1);
  }
}

TEST(Lists, SortsByAccountThenTitleIgnoringCaseButNotAccents) {
  FakePlatform platform;
  // In the store's own, scrambled order.
  platform.addList(u"w-b", u"b", u"work");
  platform.addList(u"h-2", u"\u00E9", u"Home");
  platform.addList(u"w-A", u"A", u"work");
  platform.addList(u"loose", u"Loose", std::nullopt);
  platform.addList(u"h-1", u"f", u"Home");
  platform.addList(u"w-c", u"c", u"work")->writable_ = false;
  platform.addList(u"h-3", u"e", u"Home");
  platform.addList(u"h-0", std::nullopt, u"Home");
  const ChildResult r = runInChild(platform, {"lists"});
  expectAnswer(r,
               R"({"ok":true,"data":[)"
               R"({"id":"loose","name":"Loose","account":"","readOnly":0},)"
               R"({"id":"h-0","name":"","account":"Home","readOnly":0},)"
               R"({"id":"h-3","name":"e","account":"Home","readOnly":0},)"
               "{\"id\":\"h-2\",\"name\":\"\xC3\xA9\",\"account\":\"Home\",\"readOnly\":0},"
               R"({"id":"h-1","name":"f","account":"Home","readOnly":0},)"
               R"({"id":"w-A","name":"A","account":"work","readOnly":0},)"
               R"({"id":"w-b","name":"b","account":"work","readOnly":0},)"
               R"({"id":"w-c","name":"c","account":"work","readOnly":1}]})",
               0);
}

TEST(Lists, FollowsTheAlphabetOfTheLocaleOfTheRun) {
  // Swedish ranks "ö" after "z"; German sorts it with "o".
  const struct {
    const char* locale;
    const char* firstId;
  } cases[] = {{"sv_SE.UTF-8", "z"}, {"de_DE.UTF-8", "oe"}};
  for (const auto& c : cases) {
    FakePlatform platform;
    platform.addList(u"z", u"z", u"Home");
    platform.addList(u"oe", u"\u00F6", u"Home");
    const ChildResult r = runInChild(platform, {"lists"}, kTestDeadlines, {{"LC_ALL", c.locale}});
    ASSERT_EQ(r.exitStatus, 0) << c.locale;
    EXPECT_EQ(r.answer()["data"][0]["id"], c.firstId) << c.locale;
  }
}

TEST(Lists, MissingTextsAreEmptyAndNeverNull) {
  FakePlatform platform;
  platform.addList(std::nullopt, std::nullopt, std::nullopt)->writable_ = false;
  const ChildResult r = runInChild(platform, {"lists"});
  expectAnswer(r, R"({"ok":true,"data":[{"id":"","name":"","account":"","readOnly":1}]})", 0);
}

TEST(Lists, LoneSurrogatesAreRepairedAfterTheSort) {
  FakePlatform platform;
  // A collator ranks the lone surrogate before U+10FFFF, and U+FFFD after it: the order shows
  // that the titles were compared as the store gave them.
  platform.addList(u"last", u"\U0010FFFF", u"Home");
  platform.addList(u"x\xDC00", u"\xD800", u"Home");
  platform.addList(u"acct", u"a", u"\xD83D");
  const ChildResult r = runInChild(platform, {"lists"});
  expectAnswer(
      r,
      "{\"ok\":true,\"data\":["
      "{\"id\":\"x\xEF\xBF\xBD\",\"name\":\"\xEF\xBF\xBD\",\"account\":\"Home\",\"readOnly\":0},"
      "{\"id\":\"last\",\"name\":\"\xF4\x8F\xBF\xBF\",\"account\":\"Home\",\"readOnly\":0},"
      "{\"id\":\"acct\",\"name\":\"a\",\"account\":\"\xEF\xBF\xBD\",\"readOnly\":0}]}",
      0);
}

}  // namespace
}  // namespace reminders::testing
