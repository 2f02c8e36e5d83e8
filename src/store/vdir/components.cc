/*
 * Turns each BEGIN or END line into an entry of the caller's outline and rejects a file whose
 * components do not pair up. The inline next() in the header reads the lines and passes these two
 * kinds here. A begun component goes onto a stack along with its name, and the END line that
 * matches the top of the stack completes its entry. The stack lives in the outline, so an outline
 * serves one walk at a time.
 */
#include "store/vdir/components.h"

namespace reminders::vdir {
namespace {

constexpr size_t kMaxDepth = 32;

}  // namespace

// openNames_ is left as it was: a BEGIN overwrites the name at its depth before an END can compare
// it.
ComponentWalk::ComponentWalk(std::string_view bytes, FileOutline& outline)
    : reader_(bytes, outline.lineScratch_), outline_(outline) {
  outline_.components.clear();
  outline_.master = -1;
  outline_.masters = 0;
  outline_.zones.clear();
  outline_.open_.clear();
  outline_.closed_ = false;
}

// Running out of lines is also a failure while the calendar is still open or was never begun, as
// with empty input.
bool ComponentWalk::atEnd() {
  if (reader_.failed() || !outline_.closed_) return fail();
  return false;
}

bool ComponentWalk::beginOrEnd(Event& event) {
  std::vector<Component>& components = outline_.components;
  std::vector<int>& open = outline_.open_;
  const size_t depth = open.size();
  const LineSpan span{line_.begin, line_.end, line_.crlf};
  if (nameIs(line_.name, "BEGIN")) {
    if (depth == kMaxDepth) return fail();
    Component c;
    c.beginLine = span;
    // A value that is one of the names below (in any letter case) is a valid name; only another
    // one needs its bytes checked.
    bool knownName = true;
    if (depth == 0) {
      if (!components.empty() || !nameIs(line_.value, "VCALENDAR")) return fail();
      c.kind = ComponentKind::kCalendar;
    } else {
      c.parent = open.back();
      const ComponentKind parent = components[c.parent].kind;
      if (depth == 1 && nameIs(line_.value, "VTODO")) {
        c.kind = ComponentKind::kTodo;
      } else if (depth == 1 && nameIs(line_.value, "VTIMEZONE")) {
        c.kind = ComponentKind::kTimezone;
      } else if (depth == 1 && nameIs(line_.value, "VEVENT")) {
        c.kind = ComponentKind::kEvent;
      } else if (parent == ComponentKind::kTodo && nameIs(line_.value, "VALARM")) {
        c.kind = ComponentKind::kAlarm;
      } else {
        knownName = nameIs(line_.value, "STANDARD") || nameIs(line_.value, "DAYLIGHT");
      }
    }
    if (!knownName && !isName(line_.value)) return fail();
    // A timezone starts only at depth 1, so none nests in another and zones.back() stays the open
    // one until its END.
    if (c.kind == ComponentKind::kTimezone) outline_.zones.push_back({"", span.begin, 0});
    component_ = static_cast<int>(components.size());
    components.push_back(c);
    open.push_back(component_);
    kind_ = c.kind;
    if (outline_.openNames_.size() <= depth) outline_.openNames_.resize(depth + 1);
    outline_.openNames_[depth].assign(line_.value);
    event = Event::kBegin;
    return true;
  }
  // An END line.
  if (depth == 0 || !sameName(line_.value, outline_.openNames_[depth - 1])) return fail();
  component_ = open.back();
  open.pop_back();
  Component& c = components[component_];
  c.endLine = span;
  kind_ = c.kind;
  // Decided at END because RECURRENCE-ID may be the last property. With two plain VTODOs the first
  // stays master and masters reaches 2.
  if (c.kind == ComponentKind::kTodo && !c.hasRecurrenceId && outline_.masters++ == 0) {
    outline_.master = component_;
  }
  if (c.kind == ComponentKind::kTimezone) outline_.zones.back().end = span.end;
  if (c.kind == ComponentKind::kCalendar) outline_.closed_ = true;
  event = Event::kEnd;
  return true;
}

}  // namespace reminders::vdir
