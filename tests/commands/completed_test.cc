// `completed`: the reminders completed at or after --since, as the host reads them.
#include <gtest/gtest.h>

#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// 2024-03-05T08:30:00Z in microseconds.
constexpr int64_t kMorning = 1709627400LL * 1000000;

Instant at(int64_t micros) { return Instant(microseconds(micros)); }

std::string sinceMessage(const std::string& typedJson) {
  return badArgs(R"(--since must be an ISO-8601 instant, got \")" + typedJson + R"(\".)");
}

struct SinceCase {
  const char* name;
  std::string since;
  std::optional<int64_t> start;     // the instant the query starts at; absent: refused
  std::string shownInMessage = "";  // the value as JSON writes it inside the message
};

void PrintTo(const SinceCase& c, std::ostream* os) { *os << c.name; }

class SinceTest : public ::testing::TestWithParam<SinceCase> {};

TEST_P(SinceTest, ReadsTheInstantOrRefusesTheValueAsTyped) {
  const auto& c = GetParam();
  FakePlatform platform;
  const ChildResult r = runInChild(platform, {"completed", "--since", c.since});
  const auto fetches = r.recordsOf("fetch");
  if (!c.start) {
    expectAnswer(r, sinceMessage(c.shownInMessage), 1);
    EXPECT_TRUE(fetches.empty());
    return;
  }
  expectAnswer(r, R"({"ok":true,"data":[]})", 0);
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0], (Json{{"event", "fetch"},
                              {"kind", "completed"},
                              {"start", *c.start},
                              {"end", nullptr},
                              {"calendars", nullptr}}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SinceTest,
    ::testing::Values(
        SinceCase{"FractionZ", "2024-03-05T08:30:00.250Z", kMorning + 250000},
        SinceCase{"WholeSecondsZ", "2024-03-05T08:30:00Z", kMorning},
        SinceCase{"Offset", "2024-03-05T10:30:00+02:00", kMorning},
        SinceCase{"NegativeOffsetWithFraction", "2024-03-05T03:00:00.5-05:30", kMorning + 500000},
        SinceCase{"FinerThanMicroseconds", "2024-03-05T08:30:00.123456789Z", kMorning + 123456},
        SinceCase{"DateAlone", "2024-03-05", std::nullopt, "2024-03-05"},
        SinceCase{"NoDesignator", "2024-03-05T08:30:00", std::nullopt, "2024-03-05T08:30:00"},
        SinceCase{"FractionNoDesignator", "2024-03-05T08:30:00.250", std::nullopt,
                  "2024-03-05T08:30:00.250"},
        SinceCase{"LeadingBlank", " 2024-03-05T08:30:00Z", std::nullopt, " 2024-03-05T08:30:00Z"},
        SinceCase{"TrailingTab", "2024-03-05T08:30:00Z\t", std::nullopt,
                  R"(2024-03-05T08:30:00Z\t)"},
        SinceCase{"OnlyABlank", " ", std::nullopt, " "},
        SinceCase{"Word", "yesterday", std::nullopt, "yesterday"},
        SinceCase{"NoSuchDay", "2023-02-29T08:30:00Z", std::nullopt, "2023-02-29T08:30:00Z"},
        SinceCase{"LeapSecond", "2016-12-31T23:59:60Z", std::nullopt, "2016-12-31T23:59:60Z"},
        SinceCase{"OffsetWithoutColon", "2024-03-05T10:30:00+0200", std::nullopt,
                  "2024-03-05T10:30:00+0200"},
        SinceCase{"QuotesEscaped", "\"now\"\n", std::nullopt, R"(\"now\"\n)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Completed, SinceIsRequiredAndNotEmpty) {
  for (const auto& args :
       {std::vector<std::string>{"completed"}, std::vector<std::string>{"completed", "--since", ""},
        std::vector<std::string>{"completed", "--lists", "X"}}) {
    FakePlatform platform;
    const ChildResult r = runInChild(platform, args);
    expectAnswer(r, badArgs(R"(The flag \"--since\" is required.)"), 1);
    EXPECT_TRUE(r.recordsOf("calendarWithIdentifier").empty());
  }
}

TEST(Completed, BadSinceComesBeforeTheEmptySelection) {
  FakePlatform platform;
  platform.addList(u"E", u"Events", u"Home")->entityTypes_ = 1;
  const ChildResult r =
      runInChild(platform, {"completed", "--lists", "E", "--since", "2024-03-05"});
  expectAnswer(r, sinceMessage("2024-03-05"), 1);
  EXPECT_TRUE(r.recordsOf("calendarWithIdentifier").empty());
  EXPECT_TRUE(r.recordsOf("fetch").empty());
}

class CompletionEdgeTest : public ::testing::TestWithParam<std::string> {};

// Every form of the same since instant, 2024-03-05T08:30:00.250Z, draws the same line.
TEST_P(CompletionEdgeTest, KeepsTheSinceInstantAndDropsEverythingEarlier) {
  const int64_t since = kMorning + 250000;
  FakePlatform platform;
  const auto list = platform.addList(u"L1", u"Home", u"iCloud");
  const auto make = [&](const char16_t* id, std::optional<int64_t> completedAt) {
    const auto r = platform.addReminder(id, u"t", list);
    r->completed_ = true;
    if (completedAt) r->completionDate_ = at(*completedAt);
    return r;
  };
  // Half past eight in the morning at +02:00, the next day.
  const auto later = make(u"later", kMorning + 86400LL * 1000000 - 7200LL * 1000000);
  const auto exact = make(u"exact", since);
  const auto milliEarlier = make(u"milliEarlier", since - 1000);
  const auto microEarlier = make(u"microEarlier", since - 1);
  const auto never = make(u"never", std::nullopt);
  const auto finer = make(u"finer", since + 999);
  platform.fetchResult = ReminderArray{later, exact, milliEarlier, microEarlier, never, finer};

  const ChildResult r = runInChild(platform, {"completed", "--since", GetParam()});
  expectAnswer(
      r,
      R"({"ok":true,"data":[)"
      R"({"id":"later","title":"t","group":"L1","completedAt":"2024-03-06T06:30:00.000Z"},)"
      R"({"id":"exact","title":"t","group":"L1","completedAt":"2024-03-05T08:30:00.250Z"},)"
      R"({"id":"finer","title":"t","group":"L1","completedAt":"2024-03-05T08:30:00.250Z"}]})",
      0);
  ASSERT_EQ(r.recordsOf("fetch").size(), 1u);
  EXPECT_EQ(r.recordsOf("fetch")[0]["start"], since);
}

INSTANTIATE_TEST_SUITE_P(SinceForms, CompletionEdgeTest,
                         ::testing::Values("2024-03-05T08:30:00.250Z",
                                           "2024-03-05T10:30:00.250+02:00",
                                           "2024-03-05T08:30:00.250000Z"));

TEST(Completed, MissingTextsAreEmptyAndTheListsArePassed) {
  FakePlatform platform;
  const auto list = platform.addList(u"L1", u"Home", u"iCloud");
  const auto orphan = platform.addReminder(std::nullopt, std::nullopt, nullptr);
  orphan->completionDate_ = at(kMorning);
  const auto broken = platform.addReminder(u"b", u"x\xD83D", list);
  broken->completionDate_ = at(kMorning);
  platform.fetchResult = ReminderArray{orphan, broken};
  const ChildResult r =
      runInChild(platform, {"completed", "--since", "2024-03-05T08:30:00Z", "--lists", "L1, L1"});
  expectAnswer(r,
               R"({"ok":true,"data":[)"
               R"({"id":"","title":"","group":"","completedAt":"2024-03-05T08:30:00.000Z"},)"
               "{\"id\":\"b\",\"title\":\"x\xEF\xBF\xBD\",\"group\":\"L1\","
               R"("completedAt":"2024-03-05T08:30:00.000Z"}]})",
               0);
  ASSERT_EQ(r.recordsOf("fetch").size(), 1u);
  EXPECT_EQ(r.recordsOf("fetch")[0]["calendars"], (Json{"L1", "L1"}));
}

}  // namespace
}  // namespace reminders::testing
