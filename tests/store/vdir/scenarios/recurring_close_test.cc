// Closing an occurrence of a repeating reminder, as the host sees it: the closed one completes,
// the next one becomes a reminder of its own, and neither a crash nor a repeated close leaves a
// series without an open occurrence or with two.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>

#include "../store_fixture.h"
#include "store/vdir/item_reader.h"
#include "store/vdir/series_split.h"
#include "support/child_run.h"
#include "support/expect.h"
#include "support/utc.h"

namespace reminders::vdir::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::ChildResult;
using reminders::testing::expectAnswer;
using reminders::testing::isoMillis;
using reminders::testing::kChanged;
using reminders::testing::runProgram;

// Weekly, three times, from Sunday 24 March 2024 at 09:30 in Berlin, which changes from +01:00
// to +02:00 on the 31st; an alarm at 09:15, a location alarm and lines of other programs.
const std::string kWater =
    "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Some Tool//EN\n"
    "BEGIN:VTODO\nUID:water\nDTSTAMP:20240301T100000Z\nSUMMARY:Water the plants\n"
    "X-APPLE-SORT-ORDER:7\nDUE;TZID=Europe/Berlin:20240324T093000\n"
    "RRULE:FREQ=WEEKLY;COUNT=3\nSTATUS:NEEDS-ACTION\n"
    "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240324T081500Z\nEND:VALARM\n"
    "BEGIN:VALARM\nACTION:DISPLAY\nX-APPLE-PROXIMITY:ARRIVE\n"
    "TRIGGER;VALUE=DATE-TIME:19760401T005545Z\nEND:VALARM\nEND:VTODO\nEND:VCALENDAR\n";

// The record `open` gives for a reminder of list a/l.
std::string openRecord(const std::string& name, const std::string& title, const std::string& due) {
  return R"({"id":"a/l/)" + name + R"(","title":")" + title + R"(","group":"a/l","due":")" + due +
         "\"}";
}

class RecurringClose : public StoreTest {
 protected:
  ChildResult run(const std::vector<std::string>& args) const {
    return runProgram(REMINDERS_HELPER_PATH, args,
                      {"XDG_DATA_HOME=" + base_.string(), "TZ=Europe/Berlin", "LANG=C.UTF-8"});
  }
  void close(const std::string& name) const {
    expectAnswer(run({"close", "--id", "a/l/" + name}), kChanged, 0);
  }

  // The names of the list's items, without ".ics", in order.
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path("a/l"))) {
      if (e.path().extension() == ".ics") out.push_back(e.path().stem());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The one item that is not `known`.
  std::string newItem(const std::vector<std::string>& known) const {
    std::string found;
    for (const std::string& name : items()) {
      if (std::find(known.begin(), known.end(), name) != known.end()) continue;
      EXPECT_EQ(found, "") << "two new items";
      found = name;
    }
    EXPECT_NE(found, "") << "no new item";
    return found;
  }
  ReminderFields fields(const std::string& name) const {
    ReminderFields f;
    EXPECT_EQ(readItem(read("a/l/" + name + ".ics"), f), ItemKind::kReminder) << name;
    return f;
  }
  std::string openLine(const std::vector<std::string>& records) const {
    std::string line = R"({"ok":true,"data":[)";
    for (size_t i = 0; i < records.size(); ++i) line += (i ? "," : "") + records[i];
    return line + "]}";
  }
};

bool has(const std::string& file, const std::string& line) {
  return file.find("\n" + line + "\n") != std::string::npos;
}

TEST_F(RecurringClose, TheNextOccurrenceBecomesAReminderOfItsOwnUntilTheSeriesEnds) {
  write("a/l/water.ics", kWater);
  const Instant before = wallNow();
  close("water");
  const Instant after = wallNow();
  const std::string second = newItem({"water"});

  // The closed one no longer repeats; the host sees it among the completed.
  const std::string closed = read("a/l/water.ics");
  EXPECT_FALSE(has(closed, "RRULE:FREQ=WEEKLY;COUNT=3"));
  EXPECT_TRUE(has(closed, "STATUS:COMPLETED"));
  const ChildResult done = run({"completed", "--since", "2024-01-01T00:00:00Z"});
  const std::string at = done.answer()["data"][0].value("completedAt", "");
  expectAnswer(done,
               R"({"ok":true,"data":[{"id":"a/l/water","title":"Water the plants","group":"a/l",)"
               R"("completedAt":")" +
                   at + "\"}]}",
               0);
  EXPECT_GE(at, isoMillis(before - std::chrono::seconds(1)));
  EXPECT_LE(at, isoMillis(after + std::chrono::seconds(1)));

  // The next one is open on the 31st, still at 09:30 and with its alarm still at 09:15 though
  // the offset changed; the location alarm and the other lines are as they were.
  expectAnswer(run({"open"}), openLine({openRecord(second, "Water the plants", "2024-03-31")}), 0);
  const std::string next = read("a/l/" + second + ".ics");
  EXPECT_TRUE(has(next, "UID:" + second));
  EXPECT_TRUE(has(next, "DUE;TZID=Europe/Berlin:20240331T093000"));
  EXPECT_TRUE(has(next, "RRULE:FREQ=WEEKLY;COUNT=2"));
  EXPECT_TRUE(has(next, "TRIGGER;VALUE=DATE-TIME:20240331T071500Z"));
  EXPECT_TRUE(has(next, "TRIGGER;VALUE=DATE-TIME:19760401T005545Z"));
  EXPECT_TRUE(has(next, "X-APPLE-SORT-ORDER:7"));
  EXPECT_TRUE(has(next, "STATUS:NEEDS-ACTION"));
  EXPECT_EQ(next.find("COMPLETED:"), std::string::npos);

  // The third and last occurrence, then nothing more.
  close(second);
  const std::string third = newItem({"water", second});
  EXPECT_TRUE(has(read("a/l/" + third + ".ics"), "RRULE:FREQ=WEEKLY;COUNT=1"));
  expectAnswer(run({"open"}), openLine({openRecord(third, "Water the plants", "2024-04-07")}), 0);
  close(third);
  EXPECT_EQ(items().size(), 3u);
  expectAnswer(run({"open"}), openLine({}), 0);
  for (const std::string& name : items()) EXPECT_TRUE(fields(name).completed) << name;
}

TEST_F(RecurringClose, AReopenedOccurrenceIsAPlainReminder) {
  write("a/l/water.ics", kWater);
  close("water");
  const std::string next = newItem({"water"});
  expectAnswer(run({"reopen", "--id", "a/l/water"}), kChanged, 0);
  std::vector<std::string> both{openRecord(next, "Water the plants", "2024-03-31"),
                                openRecord("water", "Water the plants", "2024-03-24")};
  if (next > "water") std::swap(both[0], both[1]);
  expectAnswer(run({"open"}), openLine(both), 0);
  // Closing it again completes it and makes nothing new: the series goes on in the other one.
  close("water");
  EXPECT_EQ(items().size(), 2u);
  EXPECT_TRUE(fields("water").completed);
  EXPECT_FALSE(fields(next).completed);
}

TEST_F(RecurringClose, ForwardMovesTheSeries) {
  write("a/l/water.ics", kWater);
  expectAnswer(run({"forward", "--id", "a/l/water", "--due", "2024-03-26"}), kChanged, 0);
  const std::string moved = read("a/l/water.ics");
  EXPECT_TRUE(has(moved, "DUE;TZID=Europe/Berlin:20240326T093000"));
  EXPECT_TRUE(has(moved, "RRULE:FREQ=WEEKLY;COUNT=3"));
  EXPECT_TRUE(has(moved, "TRIGGER;VALUE=DATE-TIME:20240326T081500Z"));
  // A location alarm fires at a place, not at the placeholder instant its TRIGGER holds.
  EXPECT_TRUE(has(moved, "TRIGGER;VALUE=DATE-TIME:19760401T005545Z"));
  close("water");
  const std::string next = newItem({"water"});
  expectAnswer(run({"open"}), openLine({openRecord(next, "Water the plants", "2024-04-02")}), 0);
}

TEST_F(RecurringClose, ASeriesWithNoFurtherOccurrenceSimplyCompletes) {
  const std::string last = replaceFirst(kWater, "COUNT=3", "UNTIL=20240324T083000Z");
  write("a/l/water.ics", last);
  close("water");
  EXPECT_EQ(items(), std::vector<std::string>{"water"});
  EXPECT_TRUE(fields("water").completed);
  expectAnswer(run({"open"}), openLine({}), 0);
}

TEST_F(RecurringClose, ARuleTheStoreCannotFollowIsRefusedAndNothingChanges) {
  const std::string odd = replaceFirst(kWater, "FREQ=WEEKLY;COUNT=3", "FREQ=FORTNIGHTLY");
  write("a/l/water.ics", odd);
  expectAnswer(run({"close", "--id", "a/l/water"}),
               R"({"ok":false,"code":"failed","message":"The reminder repeats by a rule the )"
               R"(local store cannot follow, so it was not closed."})",
               1);
  EXPECT_EQ(read("a/l/water.ics"), odd);
  EXPECT_EQ(items(), std::vector<std::string>{"water"});
}

TEST_F(RecurringClose, ANextOccurrenceAlreadyThereIsKeptAsItIs) {
  // What a close interrupted after the new file, then edited by the user, leaves.
  std::optional<SeriesSplit> split;
  ASSERT_TRUE(splitSeries(kWater, "water", wallNow(), split).ok());
  ASSERT_TRUE(split && split->next);
  const std::string name = split->next->fileName;
  const std::string edited = replaceFirst(split->next->bytes, "SUMMARY:Water the plants",
                                          "SUMMARY:Water the plants and the lawn");
  write("a/l/" + name, edited);
  write("a/l/water.ics", kWater);
  close("water");
  EXPECT_EQ(read("a/l/" + name), edited);
  EXPECT_EQ(items().size(), 2u);
  EXPECT_TRUE(fields("water").completed);
}

// A series of the same form as kWater with these DUE and RRULE lines, from Monday 4 March 2024.
std::string ruled(const std::string& rule) {
  return replaceFirst(replaceFirst(kWater, "RRULE:FREQ=WEEKLY;COUNT=3", "RRULE:" + rule),
                      "DUE;TZID=Europe/Berlin:20240324T093000",
                      "DUE;TZID=Europe/Berlin:20240304T090000");
}

struct CloseCase {
  const char* name;
  std::string rule;
  // The next occurrence's due day, as `open` shows it; empty when the series ends with the
  // closed one, "failed" when the close is refused.
  std::string next;
  friend void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
};

class RuleClose : public RecurringClose, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(RuleClose, FollowsTheRuleOrRefusesIt) {
  const CloseCase& c = GetParam();
  const std::string file = ruled(c.rule);
  write("a/l/water.ics", file);
  if (c.next == "failed") {
    expectAnswer(run({"close", "--id", "a/l/water"}),
                 R"({"ok":false,"code":"failed","message":"The reminder repeats by a rule the )"
                 R"(local store cannot follow, so it was not closed."})",
                 1);
    EXPECT_EQ(read("a/l/water.ics"), file);
    EXPECT_EQ(items(), std::vector<std::string>{"water"});
    return;
  }
  close("water");
  EXPECT_TRUE(fields("water").completed);
  if (c.next.empty()) {
    EXPECT_EQ(items(), std::vector<std::string>{"water"});
    expectAnswer(run({"open"}), openLine({}), 0);
    return;
  }
  const std::string next = newItem({"water"});
  expectAnswer(run({"open"}), openLine({openRecord(next, "Water the plants", c.next)}), 0);
  EXPECT_FALSE(has(read("a/l/water.ics"), "RRULE:" + c.rule));
  EXPECT_TRUE(has(read("a/l/" + next + ".ics"), "RRULE:" + c.rule));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleClose,
    ::testing::Values(
        // Weekly and yearly in effect; libical stepped through every second or minute and gave
        // up, so the series ended.
        CloseCase{"SecondlyOnMondays", "FREQ=SECONDLY;BYDAY=MO;BYHOUR=9;BYMINUTE=0;BYSECOND=0",
                  "2024-03-11"},
        CloseCase{"MinutelyOnOneDayOfTheYear",
                  "FREQ=MINUTELY;BYMONTH=3;BYMONTHDAY=4;BYHOUR=9;BYMINUTE=0", "2025-03-04"},
        CloseCase{"EveryThirdDayOn29February", "FREQ=DAILY;INTERVAL=3;BYMONTH=2;BYMONTHDAY=29",
                  "2204-02-29"},
        CloseCase{"WeeklyLastWorkday", "FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1", "2024-03-08"},
        // No week has a second Monday; libical ignored BYSETPOS and made up the next Monday.
        CloseCase{"WeeklySecondMonday", "FREQ=WEEKLY;BYDAY=MO;BYSETPOS=2", ""},
        CloseCase{"HourlyOn30February", "FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30", ""},
        CloseCase{"BeyondReach", "FREQ=SECONDLY;INTERVAL=2;BYSECOND=1", "failed"},
        CloseCase{"SetPositionOfAMonthlyRuleLibicalRefuses", "FREQ=MONTHLY;BYSETPOS=2;BYHOUR=9,10",
                  "failed"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WeekCase {
  const char* name;
  std::string start;  // in Berlin
  std::string rule;
  std::string next;  // as in CloseCase
  friend void PrintTo(const WeekCase& c, std::ostream* os) { *os << c.name; }
};

class WeekNumberClose : public RecurringClose, public ::testing::WithParamInterface<WeekCase> {};

// Yearly rules by week number: libical takes those with a BYDAY; without one it would crash or
// give days of other weeks, so the close is refused.
TEST_P(WeekNumberClose, FollowsTheRuleOrRefusesIt) {
  const WeekCase& c = GetParam();
  const std::string file =
      todoFile("SUMMARY:Weeks\nDTSTART;TZID=Europe/Berlin:" + c.start +
               "\nDUE;TZID=Europe/Berlin:" + c.start + "\nRRULE:" + c.rule + "\n");
  write("a/l/weeks.ics", file);
  if (c.next == "failed") {
    expectAnswer(run({"close", "--id", "a/l/weeks"}),
                 R"({"ok":false,"code":"failed","message":"The reminder repeats by a rule the )"
                 R"(local store cannot follow, so it was not closed."})",
                 1);
    EXPECT_EQ(read("a/l/weeks.ics"), file);
    EXPECT_EQ(items(), std::vector<std::string>{"weeks"});
    return;
  }
  close("weeks");
  const std::string next = newItem({"weeks"});
  expectAnswer(run({"open"}), openLine({openRecord(next, "Weeks", c.next)}), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WeekNumberClose,
    ::testing::Values(
        // 2024 has 52 weeks.
        WeekCase{"LastWeekOfALongYear", "20240101T090000", "FREQ=YEARLY;BYWEEKNO=-53", "failed"},
        WeekCase{"TwoWeeksCounted", "20240101T090000", "FREQ=YEARLY;BYWEEKNO=20,-53;COUNT=3",
                 "failed"},
        WeekCase{"LateInTheYear", "20280929T090000", "FREQ=YEARLY;BYWEEKNO=30,53", "failed"},
        // libical would give Tuesday 14 May.
        WeekCase{"AWeekOnTheStartsDay", "20240101T090000", "FREQ=YEARLY;BYWEEKNO=20", "failed"},
        WeekCase{"AWeekOnMondays", "20240101T090000", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO",
                 "2024-05-13"},
        WeekCase{"TheLastWeekOnMondays", "20240101T090000", "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=MO",
                 "2024-12-23"},
        WeekCase{"AWeekOnMondaysLateInTheYear", "20280929T090000",
                 "FREQ=YEARLY;BYWEEKNO=30,53;BYDAY=MO", "2029-07-23"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecurringClose, TheNextOccurrenceDefinesTheZoneItsDatesName) {
  // kWater names Europe/Berlin without defining it; a file that defines it keeps its own.
  write("a/l/water.ics", kWater);
  close("water");
  const std::string next = read("a/l/" + newItem({"water"}) + ".ics");
  EXPECT_TRUE(has(next, "BEGIN:VTIMEZONE"));
  EXPECT_TRUE(has(next, "TZID:Europe/Berlin"));
  EXPECT_LT(next.find("BEGIN:VTIMEZONE"), next.find("BEGIN:VTODO"));

  fs::remove_all(path("a"));
  const std::string defined = replaceFirst(
      kWater, "BEGIN:VTODO",
      "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nBEGIN:STANDARD\nDTSTART:19701025T030000\n"
      "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\nBEGIN:VTODO");
  write("a/l/water.ics", defined);
  close("water");
  const std::string second = read("a/l/" + newItem({"water"}) + ".ics");
  EXPECT_EQ(second.find("BEGIN:VTIMEZONE"), second.rfind("BEGIN:VTIMEZONE"));
  EXPECT_TRUE(has(second, "TZOFFSETFROM:+0200"));
}

// kWater with an exception for its first occurrence (moved to Monday evening, retitled) and one
// for its second (retitled).
const std::string kMoved = replaceFirst(
    kWater, "END:VCALENDAR",
    "BEGIN:VTODO\nUID:water\nRECURRENCE-ID;TZID=Europe/Berlin:20240324T093000\n"
    "SUMMARY:Water the plants on Monday\nDUE;TZID=Europe/Berlin:20240325T180000\n"
    "BEGIN:VALARM\nACTION:DISPLAY\nTRIGGER;VALUE=DATE-TIME:20240325T164500Z\nEND:VALARM\n"
    "END:VTODO\n"
    "BEGIN:VTODO\nUID:water\nRECURRENCE-ID:20240331T073000Z\n"
    "SUMMARY:Water the plants twice\nEND:VTODO\nEND:VCALENDAR");

// The lines of the exception for `recurrenceId` in a file.
std::string exceptionOf(const std::string& file, const std::string& recurrenceId) {
  const size_t at = file.find("\n" + recurrenceId + "\n");
  if (at == std::string::npos) return "";
  const size_t begin = file.rfind("BEGIN:VTODO", at);
  return file.substr(begin, file.find("END:VTODO", at) - begin);
}

TEST_F(RecurringClose, TheHostSeesTheExceptionForTheCurrentOccurrence) {
  write("a/l/water.ics", kMoved);
  expectAnswer(run({"open"}),
               openLine({openRecord("water", "Water the plants on Monday", "2024-03-25")}), 0);

  // forward moves that occurrence alone, and its own alarm with it.
  expectAnswer(run({"forward", "--id", "a/l/water", "--due", "2024-03-27"}), kChanged, 0);
  expectAnswer(run({"open"}),
               openLine({openRecord("water", "Water the plants on Monday", "2024-03-27")}), 0);
  std::string file = read("a/l/water.ics");
  const std::string moved = exceptionOf(file, "RECURRENCE-ID;TZID=Europe/Berlin:20240324T093000");
  EXPECT_TRUE(has(moved, "DUE;TZID=Europe/Berlin:20240327T180000")) << moved;
  EXPECT_TRUE(has(moved, "TRIGGER;VALUE=DATE-TIME:20240327T164500Z")) << moved;
  EXPECT_TRUE(has(file, "DUE;TZID=Europe/Berlin:20240324T093000"));
  EXPECT_TRUE(has(file, "TRIGGER;VALUE=DATE-TIME:20240324T081500Z"));

  // close completes it, and the series goes on in the next occurrence, whose own exception the
  // host then sees.
  close("water");
  const std::string next = newItem({"water"});
  const ChildResult done = run({"completed", "--since", "2024-01-01T00:00:00Z"});
  const std::string at = done.answer()["data"][0].value("completedAt", "");
  expectAnswer(done,
               R"({"ok":true,"data":[{"id":"a/l/water","title":"Water the plants on Monday",)"
               R"("group":"a/l","completedAt":")" +
                   at + "\"}]}",
               0);
  expectAnswer(run({"open"}), openLine({openRecord(next, "Water the plants twice", "2024-03-31")}),
               0);
  file = read("a/l/water.ics");
  EXPECT_TRUE(has(exceptionOf(file, "RECURRENCE-ID;TZID=Europe/Berlin:20240324T093000"),
                  "STATUS:COMPLETED"));

  // reopen makes it open again, as it was.
  expectAnswer(run({"reopen", "--id", "a/l/water"}), kChanged, 0);
  std::vector<std::string> both{openRecord(next, "Water the plants twice", "2024-03-31"),
                                openRecord("water", "Water the plants on Monday", "2024-03-27")};
  if (next > "water") std::swap(both[0], both[1]);
  expectAnswer(run({"open"}), openLine(both), 0);
}

TEST_F(RecurringClose, AnExceptionForAnotherOccurrenceLeavesTheReminderAsItIs) {
  // Exceptions for the second occurrence only, in each form of RECURRENCE-ID.
  for (const std::string id :
       {"RECURRENCE-ID;TZID=Europe/Berlin:20240331T093000", "RECURRENCE-ID:20240331T073000Z",
        "RECURRENCE-ID:20240331T093000", "RECURRENCE-ID;VALUE=DATE:20240324"}) {
    SCOPED_TRACE(id);
    write("a/l/water.ics",
          replaceFirst(kWater, "END:VCALENDAR",
                       "BEGIN:VTODO\nUID:water\n" + id +
                           "\nSUMMARY:Not this one\nDUE;VALUE=DATE:20240401\nEND:VTODO\n"
                           "END:VCALENDAR"));
    expectAnswer(run({"open"}), openLine({openRecord("water", "Water the plants", "2024-03-24")}),
                 0);
  }
  // The same instant in another form names the current occurrence.
  write("a/l/water.ics", replaceFirst(kWater, "END:VCALENDAR",
                                      "BEGIN:VTODO\nUID:water\nRECURRENCE-ID:20240324T083000Z\n"
                                      "SUMMARY:This one\nEND:VTODO\nEND:VCALENDAR"));
  expectAnswer(run({"open"}), openLine({openRecord("water", "This one", "2024-03-24")}), 0);
}

// The name of the next occurrence of kWater as a close derives it (`variant` 0), or as it
// derives it when other files hold the first names.
std::string occurrenceName(int variant) {
  std::optional<SeriesSplit> split;
  EXPECT_TRUE(splitSeries(kWater, "water", wallNow(), split, variant).ok());
  return split && split->next ? split->next->fileName : "";
}

// What another program may have left under the name of the next occurrence: none of it is that
// occurrence, so the close writes it under another name and leaves the file as it found it.
TEST_F(RecurringClose, ANameTakenByAnotherFileGivesTheNextOccurrenceAnother) {
  const std::string taken = occurrenceName(0);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"symbolic link", [&](const fs::path& p) { fs::create_symlink(path("a/l/water.ics"), p); }},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"file that does not parse",
       [&](const fs::path& p) { write("a/l/" + p.filename().string(), "garbage"); }},
      {"another reminder",
       [&](const fs::path& p) {
         write("a/l/" + p.filename().string(), todoFile("SUMMARY:Another\n"));
       }},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path("a"));
    write("a/l/water.ics", kWater);
    c.make(path("a/l/" + taken));
    const auto before = fs::symlink_status(path("a/l/" + taken)).type();
    const std::string content =
        fs::is_regular_file(fs::symlink_status(path("a/l/" + taken))) ? read("a/l/" + taken) : "";
    close("water");
    const std::string stem = taken.substr(0, taken.size() - 4);
    const std::string next = newItem({"water", stem});
    EXPECT_EQ(next + ".ics", occurrenceName(1));
    EXPECT_TRUE(has(read("a/l/" + next + ".ics"), "UID:" + next));
    EXPECT_TRUE(fields("water").completed);
    EXPECT_FALSE(fields(next).completed);
    EXPECT_EQ(fs::symlink_status(path("a/l/" + taken)).type(), before);
    if (!content.empty()) {
      EXPECT_EQ(read("a/l/" + taken), content);
    }
    // The series goes on from the occurrence under its other name.
    const ChildResult open = run({"open"});
    EXPECT_NE(open.out.find(openRecord(next, "Water the plants", "2024-03-31")), std::string::npos)
        << open.out;
  }
}

TEST_F(RecurringClose, EveryNameTakenByAnotherFileIsRefusedAndNothingChanges) {
  write("a/l/water.ics", kWater);
  std::vector<std::string> taken;
  for (int variant = 0; variant < 4; ++variant) {
    taken.push_back(occurrenceName(variant));
    write("a/l/" + taken.back(), "garbage");
  }
  ASSERT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), 4u);
  expectAnswer(run({"close", "--id", "a/l/water"}),
               R"({"ok":false,"code":"failed","message":"Other files hold the names of the )"
               R"(reminder's next occurrence, so it was not closed."})",
               1);
  EXPECT_EQ(read("a/l/water.ics"), kWater);
  EXPECT_EQ(items().size(), 5u);
  for (const std::string& name : taken) EXPECT_EQ(read("a/l/" + name), "garbage");
}

// In a sticky folder of another user's, a plain user may create the next occurrence but not
// replace the closed file, which is not its own: the close is refused, and the next occurrence
// it wrote is taken back.
TEST_F(RecurringClose, AClosedFileThatCannotBeWrittenTakesBackTheNextOccurrence) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's files need root to set up";
  const auto user = reminders::testing::plainUser();
  ASSERT_TRUE(user.has_value());
  write("a/l/water.ics", kWater);
  for (const auto& e : fs::recursive_directory_iterator(base_)) {
    ASSERT_EQ(::lchown(e.path().c_str(), user->uid, user->gid), 0);
  }
  ASSERT_EQ(::lchown(base_.c_str(), user->uid, user->gid), 0);
  ASSERT_EQ(::chown(path("a/l").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(path("a/l").c_str(), 01777), 0);
  ASSERT_EQ(::chown(path("a/l/water.ics").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(path("a/l/water.ics").c_str(), 0644), 0);
  const ChildResult r =
      runProgram(REMINDERS_HELPER_PATH, {"close", "--id", "a/l/water"},
                 {"XDG_DATA_HOME=" + base_.string(), "TZ=Europe/Berlin", "LANG=C.UTF-8"}, "",
                 reminders::testing::ProcessLimits{{}, std::nullopt, true});
  expectAnswer(r,
               R"({"ok":false,"code":"failed","message":"Could not save the reminder: )"
               R"(Operation not permitted."})",
               1);
  EXPECT_EQ(read("a/l/water.ics"), kWater);
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(path("a/l"))) entries.push_back(e.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"water.ics"});
}

pid_t child(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(1);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A close has two saves, of the new file and of the closed one, each in steps. A crash at any
// of them leaves the series open, or open beside its next occurrence; the close repeated then
// ends with the closed one and one next occurrence.
TEST_F(RecurringClose, ACrashAtAnyStepLeavesTheSeriesOpenAndARepeatedCloseEndsIt) {
  constexpr int kSteps = 13;  // the lock, then six steps of each of the two writes
  for (int crashAt = 1; crashAt <= kSteps + 1; ++crashAt) {
    SCOPED_TRACE(crashAt);
    fs::remove_all(path("a"));
    write("a/l/water.ics", kWater);
    const pid_t pid = child([&] {
      VdirOptions options;
      options.onSaveStep = [crashAt, seen = 0](SaveStep) mutable {
        if (++seen == crashAt) ::_exit(42);
      };
      auto s = platform(std::move(options))->makeStore();
      auto r = reminder(*s, u"a/l/water");
      if (!r) return;
      r->setCompleted(true);
      std::optional<StoreError> error;
      ::_exit(s->saveReminder(*r, true, error) ? 0 : 1);
    });
    ASSERT_EQ(waitFor(pid), crashAt <= kSteps ? 42 : 0);

    const std::vector<std::string> left = items();
    ASSERT_GE(left.size(), 1u);
    ASSERT_LE(left.size(), 2u);
    const bool closed = fields("water").completed;
    if (!closed) {
      EXPECT_EQ(read("a/l/water.ics"), kWater);
    }
    if (closed || left.size() == 2) {
      const std::string next = newItem({"water"});
      EXPECT_FALSE(fields(next).completed);
    }

    auto s = store();
    auto r = reminder(*s, u"a/l/water");
    ASSERT_NE(r, nullptr);
    if (!r->isCompleted()) {
      r->setCompleted(true);
      std::optional<StoreError> error;
      ASSERT_TRUE(s->saveReminder(*r, true, error));
    }
    const std::string next = newItem({"water"});
    EXPECT_EQ(items().size(), 2u);
    EXPECT_TRUE(fields("water").completed);
    EXPECT_FALSE(has(read("a/l/water.ics"), "RRULE:FREQ=WEEKLY;COUNT=3"));
    EXPECT_FALSE(fields(next).completed);
    EXPECT_TRUE(has(read("a/l/" + next + ".ics"), "DUE;TZID=Europe/Berlin:20240331T093000"));
    // The saves cleared away what the crash left.
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(path("a/l")))
      entries.push_back(e.path().filename());
    EXPECT_EQ(entries.size(), 2u);
  }
}

}  // namespace
}  // namespace reminders::vdir::testing
