// A store call that failed, rather than found nothing, is answered "failed" with the store's
// description, and the run goes no further.
#include <gtest/gtest.h>

#include <functional>

#include "support/child_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

const StoreError kDescribed{u"Could not read the list \"a\": Too many open files."};
const std::string kDescribedLine =
    R"({"ok":false,"code":"failed","message":"Could not read the list \"a\": Too many open files."})";

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(FakePlatform&)> fault;
  std::string line;
  // Calls that must not follow the failure.
  std::vector<std::string> notAfter;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class StoreFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StoreFailure, AnswersFailed) {
  FakePlatform platform;
  auto list = platform.addList(u"a", u"A", u"Home");
  auto reminder = platform.addReminder(u"r", u"R", list);
  platform.fetchResult = ReminderArray{reminder};
  GetParam().fault(platform);
  const ChildResult r = runInChild(platform, GetParam().args);
  expectAnswer(r, GetParam().line, 1);
  for (const std::string& event : GetParam().notAfter) {
    EXPECT_TRUE(r.recordsOf(event).empty()) << event;
  }
}

const auto kLookup = [](FakePlatform& p) { p.lookupError = kDescribed; };
const auto kFetch = [](FakePlatform& p) { p.fetchError = kDescribed; };

INSTANTIATE_TEST_SUITE_P(
    Calls, StoreFailure,
    ::testing::Values(
        FailureCase{"Lists", {"lists"}, kLookup, kDescribedLine, {}},
        FailureCase{"ListsWithoutDescription",
                    {"lists"},
                    [](FakePlatform& p) { p.lookupError = StoreError{}; },
                    R"({"ok":false,"code":"failed","message":"Reminders could not be read."})",
                    {}},
        FailureCase{"ListOfOpen", {"open", "--lists", "a"}, kLookup, kDescribedLine, {"fetch"}},
        FailureCase{"ListOfCompleted",
                    {"completed", "--since", "2024-03-01T00:00:00Z", "--lists", "a"},
                    kLookup,
                    kDescribedLine,
                    {"fetch"}},
        FailureCase{"QueryOfOpen", {"open"}, kFetch, kDescribedLine, {}},
        FailureCase{"QueryOfCompleted",
                    {"completed", "--since", "2024-03-01T00:00:00Z"},
                    kFetch,
                    kDescribedLine,
                    {}},
        FailureCase{"ItemOfClose", {"close", "--id", "r"}, kLookup, kDescribedLine, {"save"}},
        FailureCase{"ItemOfForward",
                    {"forward", "--id", "r", "--due", "2024-03-12"},
                    kLookup,
                    kDescribedLine,
                    {"save"}},
        // A store that bounds its calls says when one ran out of time: that is a timeout.
        FailureCase{"LookupOutOfTime",
                    {"close", "--id", "r"},
                    [](FakePlatform& p) { p.lookupError = StoreError{u"late", true}; },
                    R"({"ok":false,"code":"timeout","message":"Reminders did not answer in time."})",
                    {"save"}},
        FailureCase{"QueryOutOfTime",
                    {"open"},
                    [](FakePlatform& p) { p.fetchError = StoreError{std::nullopt, true}; },
                    R"({"ok":false,"code":"timeout","message":"Reminders did not answer in time."})",
                    {}},
        FailureCase{"RequestNotSent",
                    {"request"},
                    [](FakePlatform& p) { p.requestNotSent = kDescribed; },
                    kDescribedLine,
                    {}},
        FailureCase{
            "RequestNotSentWithoutDescription",
            {"request"},
            [](FakePlatform& p) { p.requestNotSent = StoreError{}; },
            R"({"ok":false,"code":"failed","message":"The access request could not be sent."})",
            {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reminders::testing
