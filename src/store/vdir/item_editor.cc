#include "store/vdir/item_editor.h"

#include <algorithm>
#include <set>

#include "ical/todo_state.h"
#include "store/vdir/ical.h"
#include "store/vdir/item_outline.h"
#include "store/vdir/override.h"
#include "store/vdir/series_split.h"
#include "text/ascii.h"
#include "time/civil.h"

namespace reminders::vdir {
namespace {

// A change's edits of the reminder's lines, and the zones the dates it writes need.
class ChangeWriter {
 public:
  explicit ChangeWriter(const ItemOutline& item) : item_(item), todo_(&item.reminder()) {
    for (const DefinedZone& zone : item.zones) definedZones_.insert(zone.tzid);
  }

  // The VTODO the calls below change: the reminder's, or one of its exceptions.
  void use(const TodoOutline& todo) { todo_ = &todo; }
  bool has(std::string_view name) const { return todo_->find(name) != nullptr; }

  // `line`, a line of another VTODO, copied as it is into the one in use.
  void copyLine(std::string_view bytes, const PropertyLine& line) {
    edits_.insertText(todo_->insertion,
                      std::string(bytes.substr(line.span.begin, line.span.end - line.span.begin)));
  }

  void set(std::string_view name, const std::string& text, std::string_view instead = {}) {
    edits_.set(*todo_, name, text, IfMissing::kInsert, instead);
  }

  void remove(std::string_view name) { edits_.removeAll(*todo_, name); }

  bool setTrigger(size_t alarm, Instant instant) {
    if (alarm >= todo_->alarms.size()) return false;
    const AlarmOutline& a = todo_->alarms[alarm];
    const std::string text = "TRIGGER;VALUE=DATE-TIME:" + formatUtc(instant);
    if (a.trigger) {
      edits_.replace(*a.trigger, text);
    } else {
      edits_.insertLine(a.endLine, text);
    }
    return true;
  }

  // Sets or removes a DUE or DTSTART line; false when the components cannot be written. A line
  // in UTC form stays in UTC form when the new components are in the process's zone, as a UTC
  // date-time is read into it: the instant they name is written.
  bool setDate(std::string_view name, const std::optional<DateComponents>& components) {
    if (!components) {
      remove(name);
      return true;
    }
    std::optional<WrittenDate> written;
    const std::shared_ptr<const Zone> process = processZone();
    // A process zone the tz database has no name for (a POSIX rule in TZ) can only be written as
    // the instant, in UTC form, too.
    if (writtenAsInstant(*components, wasUtc(name))) {
      written = writtenInUtc(*components, *process);
    } else {
      // A line that names UTC by a TZID keeps it: in UTC form it would be read back in the
      // process's zone, on another day.
      written = writtenDate(*components, definedZones_, !hasTzid(name));
    }
    if (!written) return false;
    if (isDefined(components->year)) {
      earliestYear_ = std::min(earliestYear_.value_or(components->year), components->year);
    }
    // A VTODO may have a DUE or a DURATION, not both: a due that is set takes the duration's
    // place.
    const bool due = name == "DUE";
    set(name, std::string(name) + written->params + ":" + written->value, due ? "DURATION" : "");
    if (due && todo_->find("DUE")) remove("DURATION");
    if (written->tzid && std::find(zones_.begin(), zones_.end(), *written->tzid) == zones_.end()) {
      zones_.push_back(*written->tzid);
    }
    return true;
  }

  // Adds the VTIMEZONEs the written lines need, each with the rules from the year of the file's
  // earliest date on; false names the zone that has none.
  std::optional<std::string> addZones() {
    const int64_t fromYear =
        std::min(item_.earliestYear.value_or(1970), earliestYear_.value_or(1970));
    for (const std::string& zone : zones_) {
      auto text = vtimezoneForFile(zone, fromYear, item_.zoneInsertion.crlf);
      if (!text) return zone;
      edits_.insertText(item_.zoneInsertion, std::move(*text));
    }
    return std::nullopt;
  }

  std::string apply(std::string_view bytes) { return edits_.apply(bytes); }

 private:
  // Whether a line of that property names its zone by a TZID.
  bool hasTzid(std::string_view name) const {
    return std::any_of(
        todo_->properties.begin(), todo_->properties.end(),
        [&](const PropertyLine& p) { return p.upper == name && paramValue(p.params, "TZID"); });
  }

  // Whether a line of that property holds a date-time in UTC form ("...T093000Z").
  bool wasUtc(std::string_view name) const {
    return std::any_of(
        todo_->properties.begin(), todo_->properties.end(),
        [&](const PropertyLine& p) { return p.upper == name && p.value.ends_with('Z'); });
  }

  static std::optional<WrittenDate> writtenInUtc(const DateComponents& c, const Zone& zone) {
    if (!isDefined(c.year) || !isDefined(c.month) || !isDefined(c.day) || c.year < 0 ||
        c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 ||
        c.day > daysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23) {
      return std::nullopt;
    }
    const int64_t minute = isDefined(c.minute) ? c.minute : 0;
    const int64_t second = isDefined(c.second) ? c.second : 0;
    if (minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
    const Instant instant = instantIn(zone, {c.year, c.month, c.day, c.hour, minute, second});
    return WrittenDate{"", formatUtc(instant), std::nullopt};
  }

  const ItemOutline& item_;
  const TodoOutline* todo_;
  std::set<std::string> definedZones_;  // TZIDs of the file's VTIMEZONEs
  LineEdits edits_;
  std::vector<std::string> zones_;
  std::optional<int64_t> earliestYear_;
};

}  // namespace

Outcome editItem(std::string_view bytes, const ItemChange& change, std::string& out) {
  // A change of the dates of a later occurrence the reminder stands at is made to an exception
  // of its own for it, so that it moves that occurrence alone.
  if (change.setDue || change.setStart || !change.alarmTriggers.empty()) {
    if (const std::optional<std::string> with = withLaterException(bytes)) {
      return editItem(*with, change, out);
    }
  }
  const ItemOutline item = outlineItem(bytes);
  if (item.master < 0) {
    return Outcome::error("The reminder's file holds no reminder the local store can change.");
  }
  ChangeWriter editor(item);
  const std::string now = formatUtc(change.now);
  // The exception for the current occurrence, when there is one, is what the reminder is now:
  // its dates and alarms change. Its state changes with the reminder's own VTODO's, so that
  // readers that know nothing of exceptions see the same state.
  const int current = currentException(bytes, item);
  const TodoOutline& shown = current >= 0 ? item.todos[current] : item.reminder();
  std::vector<const TodoOutline*> stated{&item.reminder()};
  if (current >= 0) stated.push_back(&shown);
  for (const TodoOutline* todo : stated) {
    editor.use(*todo);
    if (!change.completed) continue;
    for (const LineChange& line : stateLines(*change.completed, change.now)) {
      if (line.value) {
        editor.set(line.name, std::string(line.name) + ":" + *line.value);
      } else {
        editor.remove(line.name);
      }
    }
  }
  editor.use(shown);
  // An exception that shows the reminder's dates gets them as lines of its own before one of
  // them changes, so that the other stays what it showed.
  if (current >= 0 && (change.setDue || change.setStart) && !editor.has("DUE") &&
      !editor.has("DTSTART")) {
    for (const PropertyLine& p : item.reminder().properties) {
      if ((p.upper == "DUE" && !change.setDue) || (p.upper == "DTSTART" && !change.setStart)) {
        editor.copyLine(bytes, p);
      }
    }
  }
  if (change.setDue && !editor.setDate("DUE", change.due)) {
    return Outcome::error("The new due date cannot be written to an iCalendar file.");
  }
  if (change.setStart && !editor.setDate("DTSTART", change.start)) {
    return Outcome::error("The new start date cannot be written to an iCalendar file.");
  }
  for (const auto& [alarm, instant] : change.alarmTriggers) {
    if (!editor.setTrigger(alarm, instant)) {
      return Outcome::error("The reminder's alarms changed while it was being saved.");
    }
  }
  for (const TodoOutline* todo : stated) {
    editor.use(*todo);
    editor.set("LAST-MODIFIED", "LAST-MODIFIED:" + now);
    editor.set("DTSTAMP", "DTSTAMP:" + now);
  }
  if (const auto missing = editor.addZones()) {
    return Outcome::error("The time zone " + *missing + " is not known to the local store.");
  }
  out = editor.apply(bytes);
  return Outcome();
}

}  // namespace reminders::vdir
