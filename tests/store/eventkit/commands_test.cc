// Every command of the helper through the EventKit adapter, against the stand-in: the answer
// line, the exit status, silence on standard error, and the framework calls the adapter made.
#include <gtest/gtest.h>

#include <ostream>

#include "store/eventkit/helper_run.h"
#include "support/expect.h"

namespace reminders::testing {
namespace {

// The run printed exactly `line` and a line feed, nothing on standard error, and exited with
// `exitStatus`.
void expectAnswer(const HelperResult& r, const std::string& line, int exitStatus) {
  // The whole output is compared as text, so the key order in `line` counts here, unlike in
  // successData.
  EXPECT_EQ(r.out, line + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, exitStatus);
}

// The answer for the statuses 1, 2 and 4 alike. Only 0, where the user has not been asked yet, has
// a line of its own.
const std::string kDenied =
    R"({"ok":false,"code":"denied","message":"Quorvel does not have access to Reminders."})";
const std::string kNotDetermined =
    R"({"ok":false,"code":"not-determined","message":"Quorvel has not been given access to Reminders yet."})";

// ---- status and the gate -------------------------------------------------------------------

struct StatusCase {
  // The integer as the framework returns it, which may be one it does not define.
  int64_t status;
  const char* name;
};

// What test names and failure messages show of a case.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status << " is " << c.name; }

class StatusThroughAdapter : public ::testing::TestWithParam<StatusCase> {};

// The status comes from a question that needs no store, so `init` must not show up among the
// calls. Entity type 1 is EventKit's number for reminders; 0 would ask about events.
TEST_P(StatusThroughAdapter, NamesTheFrameworksIntegerWithoutAStore) {
  const HelperResult r = runHelperBinary({{"status", GetParam().status}}, {"status"});
  expectAnswer(r, std::string(R"({"ok":true,"data":{"status":")") + GetParam().name + "\"}}", 0);
  const auto asked = r.callsOf("authorizationStatusForEntityType:");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["entityType"], 1);
  EXPECT_TRUE(r.callsOf("init").empty());
}

// 5 and -1 lie outside the known range 0 to 4 and must come out as denied, so an unknown status is
// never read as access. The tests are named by index because a minus sign is not allowed in a test
// name: -1 runs as Status6.
INSTANTIATE_TEST_SUITE_P(EveryInteger, StatusThroughAdapter,
                         ::testing::Values(StatusCase{0, "not-determined"},
                                           StatusCase{1, "restricted"}, StatusCase{2, "denied"},
                                           StatusCase{3, "authorized"}, StatusCase{4, "write-only"},
                                           StatusCase{5, "denied"}, StatusCase{-1, "denied"}),
                         [](const auto& info) { return "Status" + std::to_string(info.index); });

// Status 3 is left out because it is the one that lets the command through. Write-only (4) is
// refused too, since listing needs read access. The missing calendarsForEntityType: call shows
// that the refusal comes before the query and not from an empty result.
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

TEST(RequestThroughAdapter, PicksTheRequestBySystemVersionAndWhatTheStoreResponds) {
  struct Case {
    // Major, minor and patch number, which the fixture reports as the running system.
    Json osVersion;
    bool fullAccessRequest;  // the store responds to the macOS 14 request
    const char* selector;
  };
  // Two conditions have to hold for the newer request: the system is at least 14.0.0 and the store
  // responds to it. 15.1.0 with the method passes both; 13.6.9 fails the first even where the
  // method exists.
  const Case cases[] = {
      {{14, 0, 0}, true, "requestFullAccessToRemindersWithCompletion:"},
      {{15, 1, 0}, true, "requestFullAccessToRemindersWithCompletion:"},
      {{13, 6, 9}, true, "requestAccessToEntityType:completion:"},
      {{13, 6, 9}, false, "requestAccessToEntityType:completion:"},
      // A system that counts as 14 with a framework lacking the newer request: the adapter
      // checks before it calls and asks through the older one.
      {{14, 0, 0}, false, "requestAccessToEntityType:completion:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.osVersion.dump() + (c.fullAccessRequest ? "" : " without the newer request"));
    // The status is 0 before the request and 3 after it, so "authorized" in the answer can only
    // come from a read made after the request.
    const HelperResult r = runHelperBinary({{"status", 0},
                                            {"statusAfterRequest", 3},
                                            {"osVersion", c.osVersion},
                                            {"fullAccessRequest", c.fullAccessRequest}},
                                           {"request"});
    expectAnswer(r, R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
    const auto version = r.callsOf("isOperatingSystemAtLeastVersion:");
    // An ASSERT, because the next line indexes the first call.
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0]["version"], Json({14, 0, 0}));
    // The store is made, the request sent, and the status read only after the completion.
    EXPECT_EQ(r.selectors(),
              (std::vector<std::string>{"init", "isOperatingSystemAtLeastVersion:", c.selector,
                                        "authorizationStatusForEntityType:"}));
    // Only the older request carries an entity type. The newer one has reminders in its name.
    if (std::string(c.selector) == "requestAccessToEntityType:completion:") {
      EXPECT_EQ(r.callsOf(c.selector)[0]["entityType"], 1);
    }
  }
}

TEST(RequestThroughAdapter, RefusalWithAnErrorIsAnAnswerWithTheStatusReadAfterwards) {
  // The request ends with an error, yet the command succeeds with exit status 0: a refusal is a
  // valid answer, and the error's text is not passed on. The status is the later 2, "denied", not
  // the earlier 0.
  const HelperResult r = runHelperBinary(
      {{"status", 0}, {"statusAfterRequest", 2}, {"request", {{"grants", false}, {"error", true}}}},
      {"request"});
  expectAnswer(r, R"({"ok":true,"data":{"granted":false,"status":"denied"}})", 0);
}

TEST(RequestThroughAdapter, ALateCompletionIsWaitedFor) {
  // The completion comes 300 ms after the call. A helper that answered without waiting could not
  // report granted as true.
  const HelperResult r = runHelperBinary(
      {{"status", 3}, {"request", {{"grants", true}, {"delayMs", 300}}}}, {"request"});
  expectAnswer(r, R"({"ok":true,"data":{"granted":true,"status":"authorized"}})", 0);
}

TEST(RequestThroughAdapter, ARequestTheFrameworkRaisesOnGrantsNothing) {
  // The exception must not end the process. It counts as not granted, and the status read
  // afterwards is still 0, as no request went through.
  const HelperResult r = runHelperBinary({{"status", 0}, {"raise", {"request"}}}, {"request"});
  expectAnswer(r, R"({"ok":true,"data":{"granted":false,"status":"not-determined"}})", 0);
}

// A store the framework does not make, by raising or by giving nil: every command that needs
// one answers "failed" at once, with nothing asked of a store that is not there (no request
// sent, no empty list or reminder array passed off as the user's, no wait for a fetch).
TEST(StoreThroughAdapter, AStoreThatCannotBeMadeFailsEveryCommandThatNeedsOne) {
  // Each command line is complete and valid, so that the failure can only come from the store and
  // not from reading the arguments.
  const std::vector<std::vector<std::string>> commands = {
      {"request"},
      {"lists"},
      {"open"},
      {"open", "--lists", "l1"},
      {"completed", "--since", "2024-03-01T00:00:00Z"},
      {"close", "--id", "r1"},
      {"reopen", "--id", "r1"},
      {"forward", "--id", "r1", "--due", "2024-03-12"}};
  const std::pair<const char*, Json> failures[] = {{"raising", {{"raise", {"init"}}}},
                                                   {"nil", {{"initGivesNil", true}}}};
  for (const auto& [how, failure] : failures) {
    for (const auto& command : commands) {
      SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command[1] : "") + ", init " + how);
      Json fixture = failure;
      // Access is granted and the list and the reminder exist, so neither the gate nor a failed
      // lookup can account for the refusal, and an empty answer would be plainly wrong.
      fixture["status"] = 3;
      fixture["lists"] = {{{"id", "l1"}, {"title", "Tasks"}, {"source", "Home"}}};
      fixture["reminders"] = {{{"id", "r1"}, {"title", "Milk"}, {"list", "l1"}}};
      const HelperResult r = runHelperBinary(fixture, command);
      expectAnswer(r, R"({"ok":false,"code":"failed","message":"Reminders could not be opened."})",
                   1);
      // `init` is the only call, which means that not even the authorization status is read before
      // there is a store.
      EXPECT_EQ(r.selectors(), std::vector<std::string>{"init"});
    }
  }
  // `status` needs no store and reads the status as ever.
  const HelperResult r = runHelperBinary({{"status", 3}, {"initGivesNil", true}}, {"status"});
  expectAnswer(r, R"({"ok":true,"data":{"status":"authorized"}})", 0);
}

// ---- the store's objects through the read commands ----------------------------------------

// The data of a success answer, after checking that the run printed one line, exit status 0 and
// nothing on standard error. Records are compared as JSON values: their key order is not fixed.
Json successData(const HelperResult& r) {
  // These are EXPECTs because an ASSERT returns without a value and so cannot stand in a function
  // that returns one.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 0);
  // The first line feed must also be the last character: one line, ended, with nothing after it.
  EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n' && r.out.find('\n') == r.out.size() - 1)
      << r.out;
  const Json answer = Json::parse(r.out, nullptr, /*allow_exceptions=*/false);
  EXPECT_EQ(answer.value("ok", false), true) << r.out;
  return answer.is_object() ? answer.value("data", Json()) : Json();
}

// A high surrogate with no low one after it. It is not valid UTF-16 and has no UTF-8 form, so
// fixtures pass the title as code units and answers show U+FFFD in its place.
const std::u16string kLoneSurrogateTitle = std::u16string(u"Milk ") + char16_t(0xD800);

// Lists of three accounts (one list without any), a calendar of events, and reminders in them.
Json storeFixture() {
  // The counts in the tests below rest on these rows. Four of the five reminders are open, and
  // R-done is the only completed one. L-events has entity mask 1, events only, so it is no
  // reminder list. The sources of L-orphan and L-untitled-source differ, nil against an object
  // with a nil title, but both give an empty account. R-done is completed at 1710059700.5, which
  // is 2024-03-10 08:35:00.5 UTC.
  return {
      {"status", 3},
      {"lists",
       {{{"id", "L-home-b"}, {"title", "b"}, {"source", "Home"}},
        {{"id", "L-work-a"}, {"title", "A"}, {"source", "work"}},
        {{"id", "L-home-c"},
         {"title", codeUnits(kLoneSurrogateTitle)},
         {"source", "Home"},
         {"writable", false}},
        {{"id", "L-events"}, {"title", "Birthdays"}, {"source", "Home"}, {"entityTypes", 1}},
        {{"id", "L-orphan"}, {"title", "Loose"}, {"source", nullptr}},
        {{"id", "L-untitled-source"}, {"title", "Shared"}, {"source", {{"title", nullptr}}}}}},
      {"reminders",
       {{{"id", "R-due"},
         {"title", "Pay rent"},
         {"list", "L-home-b"},
         {"due",
          {{"year", 2024}, {"month", 3}, {"day", 5}, {"hour", 9}, {"calendar", "gregorian"}}}},
        {{"id", "R-done"},
         {"title", "Call Anna"},
         {"list", "L-work-a"},
         {"completed", true},
         {"completionDate", 1710059700.5}},
        {{"id", "R-old-year"},
         {"title", codeUnits(kLoneSurrogateTitle)},
         {"list", "L-work-a"},
         {"due", {{"year", 987}, {"month", 12}, {"day", 1}}}},
        {{"id", "R-no-day"}, {"list", "L-home-b"}, {"due", {{"year", 2024}, {"month", 3}}}},
        {{"id", "R-loose"}, {"title", "No list"}}}},
      {"events", {"E-dentist"}},
  };
}

TEST(ListsThroughAdapter, EveryReminderListSortedWithAccountAndWritePermission) {
  const HelperResult r = runHelperBinary(storeFixture(), {"lists"});
  // Sorted by account, then by title: the two empty accounts come first, then Home with "b" before
  // "Milk", then work. L-events is missing, and readOnly is the number 0 or 1, not a boolean.
  const Json expected = Json::array({
      {{"id", "L-orphan"}, {"name", "Loose"}, {"account", ""}, {"readOnly", 0}},
      {{"id", "L-untitled-source"}, {"name", "Shared"}, {"account", ""}, {"readOnly", 0}},
      {{"id", "L-home-b"}, {"name", "b"}, {"account", "Home"}, {"readOnly", 0}},
      {{"id", "L-home-c"}, {"name", "Milk \uFFFD"}, {"account", "Home"}, {"readOnly", 1}},
      {{"id", "L-work-a"}, {"name", "A"}, {"account", "work"}, {"readOnly", 0}},
  });
  const Json data = successData(r);
  // The two lists without an account title compare equal on the account; their titles decide.
  EXPECT_EQ(data, expected);
  const auto asked = r.callsOf("calendarsForEntityType:");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["entityType"], 1);
}

TEST(ListsThroughAdapter, NoArrayOfListsIsNoLists) {
  Json fixture = storeFixture();
  // The framework gives nil here instead of an empty array. That is a success with no lists, not a
  // failure.
  fixture["listsAbsent"] = true;
  expectAnswer(runHelperBinary(fixture, {"lists"}), R"({"ok":true,"data":[]})", 0);
}

TEST(OpenThroughAdapter, IncompleteRemindersOfAllListsWithTheirDueDays) {
  const HelperResult r = runHelperBinary(storeFixture(), {"open"});
  // In the order of the store, without R-done. The due is cut to its day, so the hour 9 of R-due
  // is gone, and the year 987 is padded to four digits. A due without a day becomes null, and a
  // missing title or list becomes an empty string.
  const Json expected = Json::array({
      {{"id", "R-due"}, {"title", "Pay rent"}, {"group", "L-home-b"}, {"due", "2024-03-05"}},
      {{"id", "R-old-year"},
       {"title", "Milk \uFFFD"},
       {"group", "L-work-a"},
       {"due", "0987-12-01"}},
      {{"id", "R-no-day"}, {"title", ""}, {"group", "L-home-b"}, {"due", nullptr}},
      {{"id", "R-loose"}, {"title", "No list"}, {"group", ""}, {"due", nullptr}},
  });
  EXPECT_EQ(successData(r), expected);
  const auto predicates =
      r.callsOf("predicateForIncompleteRemindersWithDueDateStarting:ending:calendars:");
  ASSERT_EQ(predicates.size(), 1u);
  // Nil for both bounds and for the lists means no limit at all. A lower or upper bound would lose
  // the reminders that have no due.
  EXPECT_EQ(predicates[0]["start"], nullptr);
  EXPECT_EQ(predicates[0]["end"], nullptr);
  EXPECT_EQ(predicates[0]["calendars"], nullptr);
  const auto fetches = r.callsOf("fetchRemindersMatchingPredicate:completion:");
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0]["predicate"]["kind"], "incomplete");
}

TEST(OpenThroughAdapter, ListsFlagSelectsByIdentifierAndSkipsWhatCannotHoldReminders) {
  const HelperResult r =
      runHelperBinary(storeFixture(), {"open", "--lists", "L-work-a, nope,L-events,L-work-a"});
  const Json data = successData(r);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0]["id"], "R-old-year");
  std::vector<Json> looked;
  for (const auto& c : r.callsOf("calendarWithIdentifier:")) looked.push_back(c["identifier"]);
  // Each entry is looked up in the order given, the repeated one twice.
  EXPECT_EQ(looked, (std::vector<Json>{"L-work-a", "nope", "L-events", "L-work-a"}));
  const auto predicates =
      r.callsOf("predicateForIncompleteRemindersWithDueDateStarting:ending:calendars:");
  ASSERT_EQ(predicates.size(), 1u);
  // The repeated list is handed on twice, yet its open reminder came back once in the data above.
  EXPECT_EQ(predicates[0]["calendars"], Json({"L-work-a", "L-work-a"}));
}

TEST(OpenThroughAdapter, ACompletedReminderTheStoreDeliversIsLeftOut) {
  Json fixture = storeFixture();
  // With this mode the store delivers R-done as well, although the predicate asks for incomplete
  // reminders. The helper has to check each reminder itself and not rely on the query.
  fixture["fetch"] = {{"mode", "all"}};
  const Json data = successData(runHelperBinary(fixture, {"open"}));
  std::vector<Json> ids;
  for (const auto& record : data) ids.push_back(record["id"]);
  EXPECT_EQ(ids, (std::vector<Json>{"R-due", "R-old-year", "R-no-day", "R-loose"}));
}

TEST(OpenThroughAdapter, NoArrayAndALateArrayAreBothAnswers) {
  Json none = storeFixture();
  // The completion runs but brings nil: an empty answer, told apart from a fetch that never
  // completes, which is a timeout.
  none["fetch"] = {{"mode", "noArray"}};
  expectAnswer(runHelperBinary(none, {"open"}), R"({"ok":true,"data":[]})", 0);

  Json late = storeFixture();
  // All four open reminders have to arrive although the completion comes 300 ms late.
  late["fetch"] = {{"delayMs", 300}};
  EXPECT_EQ(successData(runHelperBinary(late, {"open"})).size(), 4u);
}

TEST(OpenThroughAdapter, AFetchThatNeverCompletesTimesOut) {
  Json fixture = storeFixture();
  // The completion never runs, so the helper's own time limit has to end the wait, and this test
  // lasts as long as that limit. The single fetch shows that it does not try again.
  fixture["fetch"] = {{"mode", "never"}};
  const HelperResult r = runHelperBinary(fixture, {"open"});
  expectAnswer(r, R"({"ok":false,"code":"timeout","message":"Reminders did not answer in time."})",
               1);
  EXPECT_EQ(r.callsOf("fetchRemindersMatchingPredicate:completion:").size(), 1u);
}

TEST(CompletedThroughAdapter, CompletedFromTheInstantOnWithMillisecondsInUtc) {
  const HelperResult r =
      runHelperBinary(storeFixture(), {"completed", "--since", "2024-03-10T10:35:00.500+02:00"});
  const Json expected = Json::array({{{"id", "R-done"},
                                      {"title", "Call Anna"},
                                      {"group", "L-work-a"},
                                      {"completedAt", "2024-03-10T08:35:00.500Z"}}});
  EXPECT_EQ(successData(r), expected);
  const auto predicates =
      r.callsOf("predicateForCompletedRemindersWithCompletionDateStarting:ending:calendars:");
  ASSERT_EQ(predicates.size(), 1u);
  // The same instant in seconds since 1970. The half second must survive the way into the
  // predicate.
  EXPECT_EQ(predicates[0]["start"], "1710059700.500000");
  EXPECT_EQ(predicates[0]["end"], nullptr);
  EXPECT_EQ(predicates[0]["calendars"], nullptr);
}

TEST(CompletedThroughAdapter, ListsFlagNarrowsTheQuery) {
  // R-done is completed after this instant but lies in L-work-a, so only the list given can keep
  // it out.
  const HelperResult r = runHelperBinary(
      storeFixture(), {"completed", "--since", "2024-03-01T00:00:00Z", "--lists", "L-home-b"});
  expectAnswer(r, R"({"ok":true,"data":[]})", 0);
  const auto predicates =
      r.callsOf("predicateForCompletedRemindersWithCompletionDateStarting:ending:calendars:");
  ASSERT_EQ(predicates.size(), 1u);
  // 2024-03-01 00:00:00 UTC in seconds since 1970.
  EXPECT_EQ(predicates[0]["start"], "1709251200.000000");
  EXPECT_EQ(predicates[0]["calendars"], Json({"L-home-b"}));
}

TEST(CompletedThroughAdapter, AReminderCompletedAMillisecondEarlierIsLeftOut) {
  Json fixture = storeFixture();
  // The store delivers everything here, so it is the helper's own comparison that drops R-done:
  // its .500 is one millisecond before the .501 asked for. The open reminders, which have no
  // completion date, must be dropped too.
  fixture["fetch"] = {{"mode", "all"}};
  const HelperResult r =
      runHelperBinary(fixture, {"completed", "--since", "2024-03-10T08:35:00.501Z"});
  expectAnswer(r, R"({"ok":true,"data":[]})", 0);
}

// ---- changes and the save ------------------------------------------------------------------

// The reminder the one save call was given.
Json savedReminder(const HelperResult& r) {
  const auto saves = r.callsOf("saveReminder:commit:error:");
  EXPECT_EQ(saves.size(), 1u);
  // The EXPECT above does not leave the function, so the count is tested again before the first
  // element is read.
  if (saves.size() != 1) return Json();
  // The change is committed by the save itself, with no separate commit call.
  EXPECT_EQ(saves[0]["commit"], true);
  EXPECT_EQ(saves[0]["errorSlotEmpty"], true);
  return saves[0]["reminder"];
}

TEST(CloseThroughAdapter, ClosesAndReopensThroughOneSave) {
  // R-old-year is used because its title and due are the odd ones: a rewrite through UTF-8 or
  // through a calendar date would show in what is saved.
  const HelperResult closed = runHelperBinary(storeFixture(), {"close", "--id", "R-old-year"});
  expectAnswer(closed, kChanged, 0);
  const Json saved = savedReminder(closed);
  // The completed flag changed and nothing else: the title with its lone surrogate and the due
  // without a calendar are saved as the store held them.
  EXPECT_EQ(saved["completed"], true);
  EXPECT_EQ(saved["title"], codeUnits(kLoneSurrogateTitle));
  EXPECT_EQ(saved["due"], Json({{"year", 987}, {"month", 12}, {"day", 1}}));

  const HelperResult reopened = runHelperBinary(storeFixture(), {"reopen", "--id", "R-done"});
  expectAnswer(reopened, kChanged, 0);
  EXPECT_EQ(savedReminder(reopened)["completed"], false);
}

TEST(CloseThroughAdapter, NothingToChangeMeansNoSave) {
  // R-done is already completed. The answer is the same as for a real change, so closing twice
  // does no harm, but the store is not written to.
  const HelperResult r = runHelperBinary(storeFixture(), {"close", "--id", "R-done"});
  expectAnswer(r, kChanged, 0);
  EXPECT_TRUE(r.callsOf("saveReminder:commit:error:").empty());
}

TEST(CloseThroughAdapter, LookupRefusals) {
  Json fixture = storeFixture();
  // L-home-c is the list that is not writable.
  fixture["reminders"].push_back({{"id", "R-locked"}, {"title", "Locked"}, {"list", "L-home-c"}});
  // E-dentist exists, but as an event, so it counts as not found. " R-due" is not found because an
  // id is used exactly as given, while --lists drops spaces. R-loose has no list that could allow
  // a change and is answered as read-only.
  const std::pair<std::string, std::string> cases[] = {{"E-dentist", kNotFound},
                                                       {" R-due", kNotFound},
                                                       {"R-locked", kReadOnly},
                                                       {"R-loose", kReadOnly}};
  for (const auto& [id, line] : cases) {
    const HelperResult r = runHelperBinary(fixture, {"close", "--id", id});
    expectAnswer(r, line, 1);
    const auto looked = r.callsOf("calendarItemWithIdentifier:");
    ASSERT_EQ(looked.size(), 1u);
    EXPECT_EQ(looked[0]["identifier"], id);
    // A refusal comes before any save is tried, so the store cannot end up half changed.
    EXPECT_TRUE(r.callsOf("saveReminder:commit:error:").empty());
  }
}

TEST(SaveThroughAdapter, ARefusedSaveAnswersWithTheStoresDescriptionOrTheFixedOne) {
  // The fixed message stands in when there is no error object or its description is nil. An empty
  // description is still a description and is passed on as an empty message.
  const std::pair<Json, std::string> cases[] = {
      {{{"succeeds", false}}, kNotSaved},
      {{{"succeeds", false}, {"error", {{"description", nullptr}}}}, kNotSaved},
      {{{"succeeds", false}, {"error", {{"description", ""}}}},
       R"({"ok":false,"code":"failed","message":""})"},
      {{{"succeeds", false}, {"error", {{"description", "The account is offline."}}}},
       R"({"ok":false,"code":"failed","message":"The account is offline."})"},
  };
  for (const auto& [save, line] : cases) {
    Json fixture = storeFixture();
    fixture["save"] = save;
    const HelperResult r = runHelperBinary(fixture, {"close", "--id", "R-due"});
    expectAnswer(r, line, 1);
    // One attempt only: a refused save is not repeated.
    EXPECT_EQ(r.callsOf("saveReminder:commit:error:").size(), 1u);
  }
}

TEST(SaveThroughAdapter, ExceptionsOfTheFrameworkEndInAnAnswer) {
  // An exception in the lookup reads as no such reminder, one in the save as a change not saved.
  // Both must end in a normal answer line with exit status 1, not in a crash.
  const std::pair<const char*, std::string> cases[] = {
      {"calendarItemWithIdentifier:", kNotFound},
      {"saveReminder:commit:error:", kNotSaved},
  };
  for (const auto& [raising, line] : cases) {
    Json fixture = storeFixture();
    fixture["raise"] = {raising};
    expectAnswer(runHelperBinary(fixture, {"close", "--id", "R-due"}), line, 1);
  }
  // A change the framework refused is not saved as if it had been made.
  Json fixture = storeFixture();
  // Here the setter raises, after the lookup and before the save. The helper must stop there,
  // since a save would succeed and report a change that never took place.
  fixture["raise"] = {"setCompleted:"};
  const HelperResult r = runHelperBinary(fixture, {"close", "--id", "R-due"});
  expectAnswer(r, kNotSaved, 1);
  EXPECT_TRUE(r.callsOf("saveReminder:commit:error:").empty());
}

// ---- forward -------------------------------------------------------------------------------

// A reminder due 2024-03-10 09:30 in Berlin with an alarm at 09:15 local time (with
// microseconds), a relative alarm, and a start after the new due.
Json forwardFixture() {
  // Berlin is at UTC+1 on that day, so the alarm's 1710058500.123456 is 08:15 UTC, 09:15 local
  // time. A nil absoluteDate marks the relative alarm. The due has a second field, 15, to show
  // what a move does with it.
  Json fixture = storeFixture();
  fixture["reminders"].push_back(
      {{"id", "R-fwd"},
       {"title", "Dentist"},
       {"list", "L-home-b"},
       {"due",
        {{"year", 2024},
         {"month", 3},
         {"day", 10},
         {"hour", 9},
         {"minute", 30},
         {"second", 15},
         {"timeZone", "Europe/Berlin"},
         {"calendar", "gregorian"}}},
       {"start",
        {{"year", 2024},
         {"month", 3},
         {"day", 13},
         {"hour", 10},
         {"minute", 0},
         {"timeZone", "Europe/Berlin"},
         {"calendar", "gregorian"}}},
       {"alarms", {{{"absoluteDate", 1710058500.123456}}, {{"absoluteDate", nullptr}}}}});
  return fixture;
}

// The zone the helper process runs in, the same as that of the due and the start in
// forwardFixture.
const std::map<std::string, std::string> kBerlin{{"TZ", "Europe/Berlin"}};

TEST(ForwardThroughAdapter, MovesDueAlarmsAndStartInOneSave) {
  const HelperResult r = runHelperBinary(
      forwardFixture(), {"forward", "--id", "R-fwd", "--due", "2024-03-12"}, kBerlin);
  expectAnswer(r, kChanged, 0);
  const Json saved = savedReminder(r);
  // Only the day moves, from 10 to 12. The time 09:30, the zone and the calendar stay, while the
  // second field is gone.
  const Json newDue = {{"year", 2024},
                       {"month", 3},
                       {"day", 12},
                       {"hour", 9},
                       {"minute", 30},
                       {"timeZone", "Europe/Berlin"},
                       {"calendar", "gregorian"}};
  EXPECT_EQ(saved["due"], newDue);
  // The start, the 13th at 10:00, would lie after the new due, so it takes the due's value whole,
  // time included.
  EXPECT_EQ(saved["start"], newDue);
  // Both alarms are copies, in order; only the absolute one moved, by two days to the microsecond.
  EXPECT_EQ(saved["alarms"],
            Json::array({{{"origin", 0}, {"copy", true}, {"absoluteDate", "1710231300.123456"}},
                         {{"origin", 1}, {"copy", true}, {"absoluteDate", nullptr}}}));
}

TEST(ForwardThroughAdapter, BackwardsWithOnlyRelativeAlarmsLeavesTheAlarmsAlone) {
  Json fixture = forwardFixture();
  // With no absolute alarm there is nothing to shift, so the array is not replaced: the saved
  // alarm is the original and not a copy, unlike in the test above.
  fixture["reminders"].back()["alarms"] = {{{"absoluteDate", nullptr}}};
  const HelperResult r =
      runHelperBinary(fixture, {"forward", "--id", "R-fwd", "--due", "2024-03-08"}, kBerlin);
  expectAnswer(r, kChanged, 0);
  const Json saved = savedReminder(r);
  EXPECT_EQ(saved["due"]["day"], 8);
  EXPECT_EQ(saved["alarms"],
            Json::array({{{"origin", 0}, {"copy", false}, {"absoluteDate", nullptr}}}));
  // The start (13th) is after the new due and is pulled back onto it.
  EXPECT_EQ(saved["start"]["day"], 8);
}

TEST(ForwardThroughAdapter, ADayOnlyDueStaysADay) {
  // The due of R-old-year has neither an hour nor a calendar. The new one gains the Gregorian
  // calendar but no hour, minute or zone, although the process runs in Berlin, so the reminder
  // does not turn into a timed one.
  const HelperResult r = runHelperBinary(
      storeFixture(), {"forward", "--id", "R-old-year", "--due", "2025-01-31"}, kBerlin);
  expectAnswer(r, kChanged, 0);
  EXPECT_EQ(savedReminder(r)["due"],
            Json({{"year", 2025}, {"month", 1}, {"day", 31}, {"calendar", "gregorian"}}));
}

}  // namespace
}  // namespace reminders::testing
