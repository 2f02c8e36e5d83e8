// The local store reads a reminder from a file's lines, the desktop store from the libical
// components the daemon hands over, KDE's store from the items' payloads, one VTODO each; all
// hand what they read to the one owner of its meaning.
// Each case here is one calendar text read both ways: the state, the completion, the due, the
// title shown and the query's decisions must come out the same.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <optional>
#include <string>
#include <vector>

#include "ical/ical_time.h"
#include "ical/zones.h"
#include "store/eds/ical_values.h"
#include "store/eds/series.h"
#include "store/eds/task.h"
#include "store/store.h"
#ifdef REMINDERS_SAME_MEANING_KDE
#include "store/akonadi/payload.h"
#endif
#include "store/vdir/item_reader.h"
#include "support/utc.h"
#include "support/with_tz.h"
#include "time/gregorian.h"
#include "time/iso8601.h"

namespace reminders {
namespace {

// What a store decides of a reminder, as the host's commands would see it.
struct Decisions {
  std::optional<std::string> summary;
  bool completed = false;
  bool cancelled = false;
  std::optional<Instant> completion;
  std::optional<DateComponents> due;
  // Kept beside `due` because equal components could still be turned into different instants by
  // the stores' separate conversions.
  std::optional<Instant> dueInstant;
  bool open = false;            // in `open`
  bool completedSince = false;  // in `completed --since` the case's instant
};

// Google Test prints both sides with this when EXPECT_EQ fails. dueInstant is compared but not
// printed, so two values that differ only there look the same in the output.
std::ostream& operator<<(std::ostream& out, const Decisions& d) {
  out << "summary=" << d.summary.value_or("(none)") << " completed=" << d.completed
      << " cancelled=" << d.cancelled
      << " completion=" << (d.completion ? formatInternetDateTimeUtc(*d.completion) : "(none)")
      << " due=";
  if (d.due) {
    out << d.due->year << "-" << d.due->month << "-" << d.due->day << "T" << d.due->hour << ":"
        << d.due->minute << " " << d.due->timeZone.value_or("(floating)");
  } else {
    out << "(none)";
  }
  return out << " open=" << d.open << " completedSince=" << d.completedSince;
}

bool operator==(const Decisions& a, const Decisions& b) {
  return a.summary == b.summary && a.completed == b.completed && a.cancelled == b.cancelled &&
         a.completion == b.completion && a.due == b.due && a.dueInstant == b.dueInstant &&
         a.open == b.open && a.completedSince == b.completedSince;
}

// Shared by all readers, so a difference in `open` or `completedSince` can only come from the
// fields a store read. The due date is passed as absent: both answers rest on completed, cancelled
// and completion, and a disagreement about the due shows in the due fields instead.
void decideQueries(Decisions& d, Instant since) {
  const auto noDue = [] { return std::optional<Instant>(); };
  d.open = ReminderPredicate::incomplete(std::nullopt, std::nullopt, std::nullopt)
               .matches(d.completed, d.cancelled, d.completion, noDue);
  d.completedSince = ReminderPredicate::completed(since, std::nullopt, std::nullopt)
                         .matches(d.completed, d.cancelled, d.completion, noDue);
}

std::optional<Decisions> localDecisions(const std::string& text, Instant since) {
  vdir::ReminderFields f;
  // Text that is not read as a reminder gives nullopt, which the test treats as a failure, not as
  // an agreement between stores.
  if (vdir::readItem(text, f) != vdir::ItemKind::kReminder) return std::nullopt;
  Decisions d;
  d.summary = f.summary;
  d.completed = f.completed;
  d.cancelled = f.cancelled;
  d.completion = f.completion;
  // Components and instant both come from the one value the reader returned. The desktop path gets
  // its instant from the components instead, so comparing the two also checks these conversions
  // against each other.
  if (f.due) {
    d.due = ical::toComponents(*f.due);
    d.dueInstant = ical::toInstant(*f.due);
  }
  decideQueries(d, since);
  return d;
}

// The desktop store's reading of the task and its exceptions, as its query hands them over:
// the VTODOs of the calendar, the one without RECURRENCE-ID the task.
std::optional<Decisions> desktopDecisions(const std::string& text, Instant since) {
  // The parsed tree belongs to this function, and `task` and `exceptions` are only pointers into
  // it. It has to live until readTask and showCurrent are done, and each return after this point
  // has to free it.
  icalcomponent* calendar = icalparser_parse_string(text.c_str());
  if (calendar == nullptr) return std::nullopt;
  icalcomponent* task = nullptr;
  std::vector<icalcomponent*> exceptions;
  for (icalcomponent* c = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT);
       c != nullptr; c = icalcomponent_get_next_component(calendar, ICAL_VTODO_COMPONENT)) {
    // Exceptions keep the order of the text, which matters when two of them name the same
    // occurrence. Of several VTODOs without RECURRENCE-ID, the first is the task and the others
    // are ignored, as in the KDE reading.
    if (icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY) != nullptr) {
      exceptions.push_back(c);
    } else if (task == nullptr) {
      task = c;
    }
  }
  if (task == nullptr) {
    icalcomponent_free(calendar);
    return std::nullopt;
  }
  // Turns a TZID into a zone name and accepts it only if the system knows that zone; otherwise the
  // reader is told there is none.
  const eds::ZoneResolver zones = [](const std::string& tzid) -> std::optional<std::string> {
    const std::string name = eds::zoneNameOfTzid(tzid);
    if (ical::isSystemZone(name)) return name;
    return std::nullopt;
  };
  eds::TaskFields f = eds::readTask(task, zones);
  // Has to follow readTask, because it changes the plain reading in `f` to the occurrence to be
  // shown. With a task titled "Water" and an exception retitling its first occurrence, `f.summary`
  // goes from "Water" to "Water twice".
  eds::showCurrent(task, exceptions, zones, {}, f);
  icalcomponent_free(calendar);
  Decisions d;
  d.summary = f.summary;
  d.completed = f.completed;
  d.cancelled = f.cancelled;
  d.completion = f.completion;
  d.due = f.due;
  if (f.due) d.dueInstant = GregorianCalendar().dateFromComponents(*f.due);
  decideQueries(d, since);
  return d;
}

#ifdef REMINDERS_SAME_MEANING_KDE
// KDE's store reading the task and its exceptions as Akonadi holds them: each VTODO the payload
// of an item of its own, with the calendar's VTIMEZONEs; the one without RECURRENCE-ID the task.
std::optional<Decisions> kdeDecisions(const std::string& text, Instant since) {
  // The closing line added to each payload below must end like the rest of the text, or a CRLF
  // payload would mix both line endings.
  const bool crlf = text.find("\r\n") != std::string::npos;
  const std::string eol = crlf ? "\r\n" : "\n";
  std::string head, zones;
  std::vector<std::string> todos;
  size_t at = 0;
  bool inTodo = false, inZone = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // `end` moves past the newline, so each line keeps its own terminator and is copied unchanged.
    // A last line without a newline runs to the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    at = end;
    // The flags are set before the line is stored and cleared after it, so the BEGIN and END lines
    // land in the same block as the lines between them.
    if (line.rfind("BEGIN:VTODO", 0) == 0) {
      inTodo = true;
      todos.emplace_back();
    }
    if (line.rfind("BEGIN:VTIMEZONE", 0) == 0) inZone = true;
    if (inTodo) {
      todos.back() += line;
    } else if (inZone) {
      // All zone blocks are gathered in one string, since every payload gets all of them, whether
      // its VTODO names a zone or not.
      zones += line;
    } else if (line.rfind("END:VCALENDAR", 0) != 0) {
      // Calendar lines outside the blocks are shared by all payloads. END:VCALENDAR is left out
      // here because it has to come after the VTODO and is added again for each payload.
      head += line;
    }
    if (line.rfind("END:VTODO", 0) == 0) inTodo = false;
    if (line.rfind("END:VTIMEZONE", 0) == 0) inZone = false;
  }
  std::vector<std::string> payloads;
  // A calendar with a task and one exception becomes two complete calendars, each with the same
  // head and zones but a single VTODO. This waits for the whole text, so a zone defined after a
  // VTODO is still included.
  for (const std::string& t : todos) payloads.push_back(head + zones + t + "END:VCALENDAR" + eol);
  std::optional<akonadi::TodoFields> task;
  std::string taskPayload;
  std::vector<akonadi::TodoFields> exceptions;
  // These views point into `payloads`, which is complete by now and must not change until
  // showCurrent has returned.
  std::vector<std::string_view> exceptionPayloads;
  for (const std::string& p : payloads) {
    akonadi::TodoFields f = akonadi::readTodo(p);
    if (!f.isTodo) continue;
    if (f.recurrenceId) {
      // Fields and payload are added together, so the same index in both vectors means the same
      // exception.
      exceptions.push_back(std::move(f));
      exceptionPayloads.push_back(p);
    } else if (!task) {
      task = std::move(f);
      taskPayload = p;
    }
  }
  if (!task) return std::nullopt;
  // Without exceptions, the fields from readTodo stand as they are.
  if (!exceptions.empty()) akonadi::showCurrent(*task, taskPayload, exceptions, exceptionPayloads);
  Decisions d;
  d.summary = task->summary;
  d.completed = task->completed;
  d.cancelled = task->cancelled;
  d.completion = task->completion;
  d.due = task->due;
  d.dueInstant = task->dueInstant;
  decideQueries(d, since);
  return d;
}
#endif

std::string calendarOf(const std::string& todos) {
  return "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//test//EN\n" + todos + "END:VCALENDAR\n";
}

// Every VTODO gets the same UID, which is what ties an exception to its task in iCalendar. As
// above, `lines` must end with a newline.
std::string todo(const std::string& lines) {
  return "BEGIN:VTODO\nUID:t\nDTSTAMP:20240301T000000Z\n" + lines + "END:VTODO\n";
}

// Expects text with bare LF, as the builders above produce; an existing CRLF would come out with a
// second CR.
std::string crlf(std::string text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct Case {
  const char* name;
  std::string text;
  // Written with or without a fraction of a second; the test tries both forms.
  const char* since;  // the instant of `completed --since`
  // What both must decide: open, in `completed --since`, the title shown.
  bool open;
  bool completedSince;
  std::optional<std::string> summary;
};

const std::vector<Case>& cases() {
  // The bound of `completed --since` is inclusive: a completion at 10:00:00 counts for 10:00:00
  // but not for 10:00:00.001. A completed or cancelled exception moves a series on: with a daily
  // series from 4 March, the 4th completed and the 5th cancelled, the 6th is shown, under its
  // exception's title. When COUNT=2 leaves no occurrence open, the series is completed with its
  // last one, here at 10:00 on 5 March, although that exception comes first in the text.
  static const std::vector<Case> kCases = {
      {"open with a day", calendarOf(todo("SUMMARY:Milk\nDUE;VALUE=DATE:20240310\n")),
       "2024-03-01T00:00:00Z", true, false, "Milk"},
      {"completed by both lines",
       calendarOf(todo("SUMMARY:Bread\nSTATUS:COMPLETED\nCOMPLETED:20240305T100000Z\n")),
       "2024-03-05T10:00:00Z", false, true, "Bread"},
      {"completed a fraction before the instant",
       calendarOf(todo("SUMMARY:Bread\nSTATUS:COMPLETED\nCOMPLETED:20240305T100000Z\n")),
       "2024-03-05T10:00:00.001Z", false, false, "Bread"},
      {"completed by its date alone",
       calendarOf(todo("SUMMARY:Tea\nSTATUS:NEEDS-ACTION\nCOMPLETED:20240305T100000Z\n")),
       "2024-03-01T00:00:00Z", false, true, "Tea"},
      {"completed without a date", calendarOf(todo("SUMMARY:Jam\nSTATUS:COMPLETED\n")),
       "2024-03-01T00:00:00Z", false, false, "Jam"},
      {"status in lower case",
       calendarOf(todo("SUMMARY:Jam\nSTATUS:completed\nCOMPLETED:20240305T100000Z\n")),
       "2024-03-01T00:00:00Z", false, true, "Jam"},
      {"cancelled", calendarOf(todo("SUMMARY:Gym\nSTATUS:CANCELLED\n")), "2024-03-01T00:00:00Z",
       false, false, "Gym"},
      {"cancelled with a completion date",
       calendarOf(todo("SUMMARY:Gym\nSTATUS:CANCELLED\nCOMPLETED:20240306T100000Z\n")),
       "2024-03-01T00:00:00Z", false, false, "Gym"},
      {"due in a zone",
       calendarOf(todo("SUMMARY:Call\nDUE;TZID=America/New_York:20240402T093000\n")),
       "2024-03-01T00:00:00Z", true, false, "Call"},
      {"due in UTC form", calendarOf(todo("SUMMARY:Report\nDUE:20240309T233000Z\n")),
       "2024-03-01T00:00:00Z", true, false, "Report"},
      {"floating due", calendarOf(todo("SUMMARY:Walk\nDUE:20240309T073000\n")),
       "2024-03-01T00:00:00Z", true, false, "Walk"},
      {"exception for the shown occurrence retitled and moved",
       calendarOf(todo("SUMMARY:Water\nDTSTART;VALUE=DATE:20240304\nDUE;VALUE=DATE:20240304\n"
                       "RRULE:FREQ=WEEKLY\n") +
                  todo("RECURRENCE-ID;VALUE=DATE:20240304\nSUMMARY:Water twice\n"
                       "DTSTART;VALUE=DATE:20240305\nDUE;VALUE=DATE:20240305\n")),
       "2024-03-01T00:00:00Z", true, false, "Water twice"},
      {"exception for a later occurrence",
       calendarOf(todo("SUMMARY:Water\nDUE;VALUE=DATE:20240304\nRRULE:FREQ=WEEKLY\n") +
                  todo("RECURRENCE-ID;VALUE=DATE:20240311\nSUMMARY:Later\n")),
       "2024-03-01T00:00:00Z", true, false, "Water"},
      {"exception naming the occurrence in UTC form",
       calendarOf(todo("SUMMARY:Stand-up\nDTSTART;TZID=Europe/Berlin:20240304T090000\n"
                       "RRULE:FREQ=DAILY\n") +
                  todo("RECURRENCE-ID:20240304T080000Z\nSUMMARY:Stand-up, moved\n")),
       "2024-03-01T00:00:00Z", true, false, "Stand-up, moved"},
      {"two exceptions naming the occurrence: the first in order",
       calendarOf(todo("SUMMARY:Stand-up\nDTSTART;TZID=Europe/Berlin:20240304T090000\n"
                       "RRULE:FREQ=DAILY\n") +
                  todo("RECURRENCE-ID;TZID=Europe/Berlin:20240304T090000\nSUMMARY:First\n") +
                  todo("RECURRENCE-ID:20240304T080000Z\nSUMMARY:Second\n")),
       "2024-03-01T00:00:00Z", true, false, "First"},
      {"two exceptions naming the occurrence: the one in the anchor's form, whatever the order",
       calendarOf(todo("SUMMARY:Stand-up\nDTSTART;TZID=Europe/Berlin:20240304T090000\n"
                       "RRULE:FREQ=DAILY\n") +
                  todo("RECURRENCE-ID:20240304T080000Z\nSUMMARY:Second\n") +
                  todo("RECURRENCE-ID;TZID=Europe/Berlin:20240304T090000\nSUMMARY:First\n")),
       "2024-03-01T00:00:00Z", true, false, "First"},
      {"an exception for this and future occurrences stands for its own alone",
       calendarOf(todo("SUMMARY:Water\nDUE;VALUE=DATE:20240304\nRRULE:FREQ=WEEKLY\n") +
                  todo("RECURRENCE-ID;RANGE=THISANDFUTURE;VALUE=DATE:20240304\n"
                       "SUMMARY:From now on\n")),
       "2024-03-01T00:00:00Z", true, false, "From now on"},
      {"exception completing a series of one",
       calendarOf(todo("SUMMARY:Once\nDUE;VALUE=DATE:20240304\nRRULE:FREQ=DAILY;COUNT=1\n") +
                  todo("RECURRENCE-ID;VALUE=DATE:20240304\nSTATUS:COMPLETED\n"
                       "COMPLETED:20240304T120000Z\n")),
       "2024-03-04T12:00:00Z", false, true, "Once"},
      {"first occurrence checked off: shown at the next",
       calendarOf(todo("SUMMARY:Water\nDUE;TZID=Europe/Berlin:20240304T090000\n"
                       "RRULE:FREQ=WEEKLY\n") +
                  todo("RECURRENCE-ID;TZID=Europe/Berlin:20240304T090000\nSUMMARY:Watered\n"
                       "STATUS:COMPLETED\nCOMPLETED:20240304T100000Z\n")),
       "2024-03-01T00:00:00Z", true, false, "Water"},
      {"two checked off, the next retitled",
       calendarOf(todo("SUMMARY:Water\nDUE;VALUE=DATE:20240304\nRRULE:FREQ=DAILY\n") +
                  todo("RECURRENCE-ID;VALUE=DATE:20240304\nSTATUS:COMPLETED\n") +
                  todo("RECURRENCE-ID;VALUE=DATE:20240305\nSTATUS:CANCELLED\n") +
                  todo("RECURRENCE-ID;VALUE=DATE:20240306\nSUMMARY:Water twice\n")),
       "2024-03-01T00:00:00Z", true, false, "Water twice"},
      {"every occurrence checked off: the last completion",
       calendarOf(todo("SUMMARY:Water\nDUE;VALUE=DATE:20240304\nRRULE:FREQ=DAILY;COUNT=2\n") +
                  todo("RECURRENCE-ID;VALUE=DATE:20240305\nSUMMARY:Second\n"
                       "COMPLETED:20240305T100000Z\n") +
                  todo("RECURRENCE-ID;VALUE=DATE:20240304\nSUMMARY:First\n"
                       "COMPLETED:20240304T100000Z\n")),
       "2024-03-05T10:00:00Z", false, true, "Second"},
  };
  return kCases;
}

TEST(SameMeaning, BothStoresDecideAlike) {
  // Floating times and plain days become instants only through a local zone, so it is fixed here.
  // The floating due 2024-03-09 07:30 is then 06:30 UTC on whatever machine runs the test.
  const testing::WithTz berlin("Europe/Berlin");
  for (const Case& c : cases()) {
    // iCalendar lines end in CRLF, while the cases are written with LF. Each case runs in both
    // forms and must give the same decisions.
    for (const bool withCrlf : {false, true}) {
      // All cases share the assertions below, so the trace is what tells which case and line
      // ending failed.
      SCOPED_TRACE(std::string(c.name) + (withCrlf ? " (CRLF)" : " (LF)"));
      const std::string text = withCrlf ? crlf(c.text) : c.text;
      // Copying char by char into UTF-16 is enough here, as the instants are plain ASCII.
      const auto since = parseInternetDateTime(
          std::u16string(c.since, c.since + std::char_traits<char>::length(c.since)),
          InternetDateTime::kWithFraction);
      const auto sinceWhole = parseInternetDateTime(
          std::u16string(c.since, c.since + std::char_traits<char>::length(c.since)),
          InternetDateTime::kWholeSeconds);
      // One of the two readings is enough: the fraction form serves "10:00:00.001Z", the other
      // instants written in whole seconds. The fraction reading is preferred if both succeed.
      ASSERT_TRUE(since || sinceWhole);
      const Instant at = since ? *since : *sinceWhole;
      const auto local = localDecisions(text, at);
      const auto desktop = desktopDecisions(text, at);
      // These must hold before the values are dereferenced below. A failed ASSERT leaves the whole
      // test, so later cases do not run, while a failed EXPECT lets them go on.
      ASSERT_TRUE(local);
      ASSERT_TRUE(desktop);
      EXPECT_EQ(*local, *desktop);
#ifdef REMINDERS_SAME_MEANING_KDE
      const auto kde = kdeDecisions(text, at);
      ASSERT_TRUE(kde);
      EXPECT_EQ(*local, *kde);
#endif
      // Agreement alone would also pass if every store made the same mistake, so the expected
      // answers are checked too. Testing the local reading is enough, since the others were
      // compared with it above. Completion and due have no expected value in the table and are
      // checked for agreement only.
      EXPECT_EQ(local->open, c.open);
      EXPECT_EQ(local->completedSince, c.completedSince);
      EXPECT_EQ(local->summary, c.summary);
    }
  }
}

}  // namespace
}  // namespace reminders
