// A reminder file as a change sees it: the lines of its VTODOs with where each one is, its
// alarms' triggers, where new lines go; and the one builder of the edits a change makes of them.
// The editor (item_editor.h) and a repeating close (series_split.h) both read a file into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/vdir/components.h"
#include "store/vdir/ical.h"

namespace reminders::vdir {

// One property line of a VTODO or VALARM, copied out of the walk (unfolded).
struct PropertyLine {
  std::string name;   // as written
  std::string upper;  // the name in upper case
  std::string params;
  std::string value;
  LineSpan span;
};

struct AlarmOutline {
  std::optional<PropertyLine> trigger;  // its first TRIGGER
  bool atPlace = false;                 // a location alarm: it has X-APPLE-PROXIMITY
  LineSpan endLine;
};

struct TodoOutline {
  size_t begin = 0, end = 0;             // from its BEGIN line to just past its END line
  std::vector<PropertyLine> properties;  // its own, not those of its subcomponents
  std::vector<AlarmOutline> alarms;      // its VALARMs in file order
  // Where a new line goes: before its first subcomponent, else before its END line.
  LineSpan insertion;

  // Its first property of that name (upper case), or null.
  const PropertyLine* find(std::string_view upperName) const;
};

struct ItemOutline {
  std::vector<TodoOutline> todos;  // in file order
  int master = -1;                 // the reminder's among them; -1 when the file does not parse
  std::vector<DefinedZone> zones;  // the calendar's VTIMEZONEs (see FileOutline)
  // Where a new VTIMEZONE goes: before the calendar's first component that is not one, else
  // before its END line.
  LineSpan zoneInsertion;
  // The earliest year of the dates of its components (outside VTIMEZONEs, whose observances
  // start where their rules do).
  std::optional<int64_t> earliestYear;

  const TodoOutline& reminder() const { return todos[master]; }
};

// The outline of a file, by the walk readItem takes; `master` is -1 when it does not parse or
// holds no reminder.
ItemOutline outlineItem(std::string_view bytes);

// Whether a missing property is inserted by LineEdits::set.
enum class IfMissing { kInsert, kLeaveOut };

// The edits of one change of a file, made at once by apply. Each call costs time in the number
// of the VTODO's own properties at most, so a change is linear in the size of the file.
class LineEdits {
 public:
  // `text` (a content line without its line ending) in place of `line`, with its line ending.
  void replace(const PropertyLine& line, std::string_view text);
  void remove(const PropertyLine& line) { remove(line.span.begin, line.span.end); }
  void remove(size_t begin, size_t end) { edits_.push_back({begin, end, ""}); }
  // Every line of property `upperName` of `todo` goes.
  void removeAll(const TodoOutline& todo, std::string_view upperName);
  // `text` as a content line before the line at `at`, with that line's ending.
  void insertLine(const LineSpan& at, std::string_view text);
  // `text`, lines and their endings as they are, before the line at `at`.
  void insertText(const LineSpan& at, std::string text);
  // The first line of property `upperName` of `todo` becomes `text` and its others go; when it
  // has none, the same with the lines of `instead` (when given); when it has neither, `text` is
  // inserted at the VTODO's insertion point, or left out.
  void set(const TodoOutline& todo, std::string_view upperName, std::string_view text,
           IfMissing missing = IfMissing::kInsert, std::string_view instead = {});
  // The bytes with the edits made (see applyEdits); the builder is left empty.
  std::string apply(std::string_view bytes) { return applyEdits(bytes, std::move(edits_)); }

 private:
  std::vector<ByteEdit> edits_;
};

}  // namespace reminders::vdir
