// The next occurrence of a repeating reminder: which member of its recurrence set follows the
// occurrence a close completes, and where its dates and absolute alarms fall.
//
// A reminder repeats when its VTODO (the one without RECURRENCE-ID) has an RRULE or an RDATE and
// a DTSTART or a DUE to recur from. The series starts at the DTSTART, or at the DUE when there is
// no DTSTART (the anchor); that value is the occurrence being closed. The next occurrence is the
// first member of the recurrence set after it: the anchor itself counts as the first member of
// each rule (as COUNT counts it), RDATE values add members, EXDATE values remove them. Rules are
// followed in the wall-clock time of the anchor's own zone (WEEKLY and finer ones by RuleSearch,
// MONTHLY and YEARLY ones by libical's iterator), so a daily 09:30 stays 09:30 across a change
// of offset; UNTIL, RDATE, EXDATE and RECURRENCE-ID values in
// other forms are first expressed as wall-clock times of that zone.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ical/ical_time.h"
#include "ical/zones.h"
#include "time/instant.h"

namespace reminders::ical {

// A date property of the file as written: its parameters (each starting with ';') and value.
struct DateText {
  std::string_view params;
  std::string_view value;
};

// A series as the reminder's VTODO writes it. The views must outlive the call.
struct SeriesLines {
  DateText anchor;                      // its DTSTART, or its DUE when it has no DTSTART
  std::optional<DateText> due;          // its DUE beside a DTSTART
  std::vector<std::string_view> rules;  // the values of its RRULE lines, in file order
  std::vector<DateText> rdates, exdates;
  std::vector<DateText> recurrenceIds;  // the RECURRENCE-ID of each exception, in file order
  // For each exception, in order: whether it completes or cancels its occurrence (a STATUS of
  // COMPLETED or CANCELLED, or a COMPLETED date). Such an occurrence is done already, so the
  // next one is the first member after it; the exception goes on with the series all the same.
  std::vector<bool> doneExceptions;
  // The absolute TRIGGERs (VALUE=DATE-TIME) of its VALARMs, location alarms left out.
  std::vector<DateText> alarmTriggers;
  // The file's VTIMEZONE texts (from BEGIN to END) by TZID, escapes resolved.
  const std::map<std::string, std::string_view>* zones = nullptr;
};

// The occurrence after the closed one, and what follows from it for the lines of its file.
struct Occurrence {
  WallClock start;  // the anchor's new wall-clock time, in the anchor's zone
  StoredDate::Form startForm = StoredDate::Form::kDate;  // the anchor's form
  // Beside a DTSTART, the DUE's new time: moved by as much wall-clock time as the DTSTART (a
  // date by as many days), in the DUE's own zone and form.
  std::optional<WallClock> due;
  StoredDate::Form dueForm = StoredDate::Form::kDate;
  // For each rule, in order: its value in the next occurrence's file, or nothing when it goes
  // (none of its members is left after the closed occurrence). A COUNT is lowered by the
  // members used. Where the next occurrence is not one of the rule's members (an RDATE, or
  // another rule's), the rule keeps its members: the parts it took from the old anchor are
  // written out (BYDAY for WEEKLY, BYMONTHDAY for MONTHLY, BYMONTH and BYMONTHDAY for YEARLY,
  // BYHOUR, BYMINUTE and BYSECOND below the frequency), and a COUNT becomes the UNTIL of its
  // last member, since readers differ on whether a start off the rule is one of the COUNT.
  std::vector<std::optional<std::string>> rules;
  // For each RDATE and each EXDATE line, in order: its value without the dates before the next
  // occurrence, or nothing when none is left.
  std::vector<std::optional<std::string>> rdates, exdates;
  // For each exception, in order: whether it is for the next occurrence or a later one (and so
  // goes on with the series). One for an occurrence between the closed one and the next (a done
  // one, skipped) stays with the closed part, which then keeps those occurrences (`between`).
  std::vector<bool> later;
  bool between = false;  // some exception names an occurrence between the closed one and the next
  // For each absolute trigger, in order: its instant moved by as much time as the due moved
  // (the start when there is no due).
  std::vector<Instant> alarmTriggers;
};

// Follows `series` from its anchor to its next occurrence, into `next`; leaves `next` empty when
// there is none (the series ends with the closed occurrence). False, with `next` empty, when the
// anchor, a rule, an RDATE or EXDATE, or (when there is a next occurrence) the DUE, a
// RECURRENCE-ID or an alarm trigger cannot be read or followed, and when a rule cannot go on
// // from the next occurrence with the same members (an RDATE in a week that a rule of every other
// week skips: its weeks would be counted from that one).
bool nextOccurrence(const SeriesLines& series, std::optional<Occurrence>& next);

// The series ended at `last`, one of its occurrences: what stays of it in the file of its
// occurrences up to `last`, when a close of a later occurrence keeps the done ones before it.
struct SeriesEnd {
  // For each rule: its value ending at its last member up to `last` (an UNTIL of that member in
  // place of its COUNT or UNTIL).
  std::vector<std::string> rules;
  // For each RDATE line: its value without the dates after `last`, nothing when none is left.
  std::vector<std::optional<std::string>> rdates;
  // For each exception, in order: whether it is for an occurrence after `last`.
  std::vector<bool> after;
};

// Ends `series` at `last`, into `end`; false when a rule, an RDATE or a RECURRENCE-ID cannot be
// read or followed.
bool seriesEndingAt(const SeriesLines& series, const WallClock& last, SeriesEnd& end);

// For each RDATE line of `series`: its value with the dates before the series' anchor alone,
// nothing when it has none. Such an occurrence comes before the one the reminder stands for: a
// close keeps it with the closed reminder. Empty when an RDATE or the anchor cannot be read.
std::vector<std::optional<std::string>> rdatesBeforeAnchor(const SeriesLines& series);

// A wall-clock time written in a date's form: YYYYMMDD for a day, YYYYMMDDTHHMMSS, with a final
// Z in UTC form.
std::string formatClock(const WallClock& c, StoredDate::Form form);

// A UID for an occurrence of a series: 128 bits of FNV-1a over the series' UID and the
// occurrence (formatClock of its start), and the variant when it is not 0, so a repeated close of
// the same occurrence makes the same UID.
std::string occurrenceUid(std::string_view seriesUid, std::string_view occurrence, int variant);

}  // namespace reminders::ical
