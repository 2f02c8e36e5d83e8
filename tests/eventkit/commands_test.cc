// Every command of the helper through the EventKit adapter, against the stand-in: the answer
// line, the exit status, silence on standard error, and the framework calls the adapter made.
#include <gtest/gtest.h>

#include "eventkit/helper_run.h"

namespace reminders::testing {
namespace {

// The run printed exactly `line` and a line feed, nothing on standard error, and exited with
// `exitStatus`.
void expectAnswer(const HelperResult& r, const std::string& line, int exitStatus) {
  EXPECT_EQ(r.out, line + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, exitStatus);
}

const std::string kDenied =
    R"({"ok":false,"code":"denied","message":"Quorvel does not have access to Reminders."})";
const std::string kNotDetermined =
    R"({"ok":false,"code":"not-determined","message":"Quorvel has not been given access to Reminders yet."})";

// ---- status and the gate -------------------------------------------------------------------

struct StatusCase {
  int64_t status;
  const char* name;
};

class StatusThroughAdapter : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusThroughAdapter, NamesTheFrameworksIntegerWithoutAStore) {
  const HelperResult r = runHelperBinary({{"status", GetParam().status}}, {"status"});
  expectAnswer(r, std::string(R"({"ok":true,"data":{"status":")") + GetParam().name + "\"}}", 0);
  const auto asked = r.callsOf("authorizationStatusForEntityType:");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["entityType"], 1);
  EXPECT_TRUE(r.callsOf("init").empty());
}

INSTANTIATE_TEST_SUITE_P(EveryInteger, StatusThroughAdapter,
                         ::testing::Values(StatusCase{0, "not-determined"},
                                           StatusCase{1, "restricted"}, StatusCase{2, "denied"},
                                           StatusCase{3, "authorized"}, StatusCase{4, "write-only"},
                                           StatusCase{5, "denied"}, StatusCase{-1, "denied"}),
                         [](const auto& info) { return "Status" + std::to_string(info.index); });

TEST(GateThroughAdapter, RefusesWithoutAccessBeforeAnyStoreQuery) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, kNotDetermined}, {1, kDenied}, {2, kDenied}, {4, kDenied}};
  for (const auto& [status, line] : cases) {
    const HelperResult r = runHelperBinary({{"status", status}}, {"lists"});
    expectAnswer(r, line, 1);
    EXPECT_TRUE(r.callsOf("calendarsForEntityType:").empty());
  }
}

// ---- request -------------------------------------------------------------------------------

TEST(RequestThroughAdapter, PicksTheRequestBySystemVersion) {
  struct Case {
    Json osVersion;
    const char* selector;
  };
  const Case cases[] = {
      {{14, 0, 0}, "requestFullAccessToRemindersWithCompletion:"},
      {{15, 1, 0}, "requestFullAccessToRemindersWithCompletion:"},
      {{13, 6, 9}, "requestAccessToEntityType:completion:"},
  };
  for (const auto& c : cases) {
    const HelperResult r = runHelperBinary(
        {{"status", 0}, {"statusAfterRequest", 3}, {"osVersion", c.osVersion}}, {"request"});
    expectAnswer(r, R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
    const auto version = r.callsOf("isOperatingSystemAtLeastVersion:");
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0]["version"], Json({14, 0, 0}));
    // The store is made, the request sent, and the status read only after the completion.
    EXPECT_EQ(r.selectors(),
              (std::vector<std::string>{"init", "isOperatingSystemAtLeastVersion:", c.selector,
                                        "authorizationStatusForEntityType:"}));
    if (std::string(c.selector) == "requestAccessToEntityType:completion:") {
      EXPECT_EQ(r.callsOf(c.selector)[0]["entityType"], 1);
    }
  }
}

TEST(RequestThroughAdapter, RefusalWithAnErrorIsAnAnswerWithTheStatusReadAfterwards) {
  const HelperResult r = runHelperBinary(
      {{"status", 0}, {"statusAfterRequest", 2}, {"request", {{"grants", false}, {"error", true}}}},
      {"request"});
  expectAnswer(r, R"({"ok":true,"data":{"granted":false,"status":"denied"}})", 0);
}

TEST(RequestThroughAdapter, ALateCompletionIsWaitedFor) {
  const HelperResult r = runHelperBinary(
      {{"status", 3}, {"request", {{"grants", true}, {"delayMs", 300}}}}, {"request"});
  expectAnswer(r, R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
}

TEST(RequestThroughAdapter, ARequestTheFrameworkRaisesOnGrantsNothing) {
  for (const char* raising : {"request", "init"}) {
    const HelperResult r =
        runHelperBinary({{"status", 0}, {"raise", {raising}}}, {"request"});
    expectAnswer(r, R"({"ok":true,"data":{"granted":false,"status":"not-determined"}})", 0);
  }
}

}  // namespace
}  // namespace reminders::testing
