// Status names, the access gate and the access request.
#include "commands/access.h"

#include <gtest/gtest.h>

#include "answer/answer.h"
#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

using std::chrono::milliseconds;

struct StatusCase {
  int64_t status;
  const char* name;
  std::string gateLine;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status; }

const std::string kPassed = R"({"ok":true,"data":"passed"})";

class StatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTest, StatusCommandNamesItWithoutAStore) {
  FakePlatform platform;
  platform.status = GetParam().status;
  const ChildResult r = runInChild(platform, {"status"});
  expectAnswer(r, std::string(R"({"ok":true,"data":{"status":")") + GetParam().name + "\"}}", 0);
  EXPECT_TRUE(r.recordsOf("storeCreated").empty());
  EXPECT_TRUE(r.recordsOf("request").empty());
}

TEST_P(StatusTest, GateLetsOnlyAuthorizedThrough) {
  FakePlatform platform;
  platform.status = GetParam().status;
  const ChildResult r = runCallInChild([&] {
    requireAccess(platform);
    ok(Json("passed"));
  });
  expectAnswer(r, GetParam().gateLine, GetParam().gateLine == kPassed ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryInteger, StatusTest,
    ::testing::Values(StatusCase{0, "not-determined", kNotDetermined},
                      StatusCase{1, "restricted", kDenied}, StatusCase{2, "denied", kDenied},
                      StatusCase{3, "authorized", kPassed}, StatusCase{4, "write-only", kDenied},
                      StatusCase{5, "denied", kDenied}, StatusCase{7, "denied", kDenied},
                      StatusCase{-1, "denied", kDenied}),
    [](const auto& info) { return "Status" + std::to_string(info.index); });

// A store that could not get its answer in time says so: every reader of the status answers
// "timeout", as does a request whose completion says so.
TEST(StatusWithoutAnswer, IsATimeout) {
  const std::string timeout =
      R"({"ok":false,"code":"timeout","message":"Reminders did not answer in time."})";
  FakePlatform platform;
  platform.status = kStatusNoAnswer;
  expectAnswer(runInChild(platform, {"status"}), timeout, 1);
  expectAnswer(runCallInChild([&] {
                 requireAccess(platform);
                 ok(Json("passed"));
               }),
               timeout, 1);
  FakePlatform requested;
  requested.requestGrants = false;
  requested.requestError = StoreError{u"The bus did not answer.", true};
  expectAnswer(
      runInChild(requested, {"request"}),
      R"({"ok":false,"code":"timeout","message":"No answer to the Reminders access request in time."})",
      1);
}

TEST(Request, PicksTheRequestOfTheSystem) {
  for (const bool macOS14 : {true, false}) {
    FakePlatform platform;
    platform.macOS14 = macOS14;
    const ChildResult r = runInChild(platform, {"request"});
    expectAnswer(r, R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
    const auto requests = r.recordsOf("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["kind"], macOS14 ? "full" : "entityType");
    if (!macOS14) {
      EXPECT_EQ(requests[0]["entityType"], 1);
    }
    // The status is read after the request, not before it: the gate does not apply.
    EXPECT_EQ(r.recordsOf("status").size(), 1u);
  }
}

TEST(Request, ReportsTheStatusReadAfterTheCompletion) {
  FakePlatform platform;
  platform.status = kStatusNotDetermined;
  platform.statusAfterRequest = kStatusAuthorized;
  platform.requestDelivery = Delivery::after(milliseconds(20));
  const ChildResult r = runInChild(platform, {"request"});
  expectAnswer(r, R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
}

TEST(Request, RefusalWithAnErrorIsASuccessAnswer) {
  FakePlatform platform;
  platform.status = kStatusNotDetermined;
  platform.statusAfterRequest = kStatusDenied;
  platform.requestGrants = false;
  platform.requestError = StoreError{u"The user said no."};
  const ChildResult r = runInChild(platform, {"request"});
  expectAnswer(r, R"({"ok":true,"data":{"granted":false,"status":"denied"}})", 0);
}

TEST(Request, TimesOutWhenTheCompletionNeverComes) {
  FakePlatform platform;
  platform.requestDelivery = Delivery::never();
  const ChildResult r =
      runInChild(platform, {"request"}, {milliseconds(100), kTestDeadlines.fetch});
  expectAnswer(
      r,
      R"({"ok":false,"code":"timeout","message":"No answer to the Reminders access request in time."})",
      1);
}

TEST(Request, LateCompletionCanNeitherCrashNorPrint) {
  FakePlatform platform;
  platform.requestDelivery = Delivery::after(milliseconds(400));
  const ChildResult r =
      runInChild(platform, {"request"}, {milliseconds(100), kTestDeadlines.fetch});
  expectAnswer(
      r,
      R"({"ok":false,"code":"timeout","message":"No answer to the Reminders access request in time."})",
      1);
}

TEST(Request, FlagsAreRefusedBeforeAnyRequest) {
  FakePlatform platform;
  const ChildResult r = runInChild(platform, {"request", "--id", "x"});
  expectAnswer(r, badArgs(R"(Unknown flag \"--id\".)"), 1);
  EXPECT_TRUE(r.recordsOf("request").empty());
}

}  // namespace
}  // namespace reminders::testing
