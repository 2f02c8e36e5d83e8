#include "store/vdir/item_outline.h"

#include <algorithm>

#include "text/ascii.h"

namespace reminders::vdir {
namespace {

// The year a DATE or DATE-TIME value starts with.
std::optional<int64_t> yearOf(std::string_view value) {
  if (value.size() < 8) return std::nullopt;
  int64_t year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (value[i] < '0' || value[i] > '9') return std::nullopt;
    year = year * 10 + (value[i] - '0');
  }
  return year;
}

bool isDateProperty(std::string_view name) {
  for (const char* date :
       {"DTSTART", "DUE", "DTEND", "RECURRENCE-ID", "RDATE", "EXDATE", "COMPLETED", "TRIGGER"}) {
    if (nameIs(name, date)) return true;
  }
  return false;
}

PropertyLine propertyLine(const ContentLine& line) {
  return {std::string(line.name),
          asciiUpper(line.name),
          std::string(line.params),
          std::string(line.value),
          {line.begin, line.end, line.crlf}};
}

}  // namespace

const PropertyLine* TodoOutline::find(std::string_view upperName) const {
  for (const PropertyLine& p : properties) {
    if (p.upper == upperName) return &p;
  }
  return nullptr;
}

ItemOutline outlineItem(std::string_view bytes) {
  ItemOutline out;
  FileOutline file;
  // For each component (by index): its VTODO among out.todos, or its VALARM's place there.
  struct Place {
    int todo = -1;
    int alarm = -1;
  };
  std::vector<Place> places;
  ComponentWalk walk(bytes, file);
  ComponentWalk::Event event;
  while (walk.next(event)) {
    const ContentLine& line = walk.line();
    const LineSpan span{line.begin, line.end, line.crlf};
    const int at = walk.component();
    const ComponentKind kind = walk.kind();
    if (static_cast<size_t>(at) >= places.size()) places.resize(at + 1);
    const int parent = file.components[at].parent;
    const Component* holder = parent >= 0 ? &file.components[parent] : nullptr;
    if (event == ComponentWalk::Event::kBegin) {
      if (holder && holder->kind == ComponentKind::kCalendar && kind != ComponentKind::kTimezone &&
          out.zoneInsertion.end == 0) {
        out.zoneInsertion = span;
      }
      if (kind == ComponentKind::kTodo) {
        places[at].todo = static_cast<int>(out.todos.size());
        TodoOutline& todo = out.todos.emplace_back();
        todo.begin = line.begin;
      } else if (holder && holder->kind == ComponentKind::kTodo) {
        TodoOutline& todo = out.todos[places[parent].todo];
        if (todo.insertion.end == 0) todo.insertion = span;
        if (kind == ComponentKind::kAlarm) {
          places[at] = {places[parent].todo, static_cast<int>(todo.alarms.size())};
          todo.alarms.emplace_back();
        }
      }
      continue;
    }
    if (event == ComponentWalk::Event::kEnd) {
      if (kind == ComponentKind::kTodo) {
        TodoOutline& todo = out.todos[places[at].todo];
        todo.end = line.end;
        if (todo.insertion.end == 0) todo.insertion = span;
        if (file.master == at) out.master = places[at].todo;
      } else if (kind == ComponentKind::kAlarm) {
        out.todos[places[at].todo].alarms[places[at].alarm].endLine = span;
      } else if (kind == ComponentKind::kCalendar && out.zoneInsertion.end == 0) {
        out.zoneInsertion = span;
      }
      continue;
    }
    const bool inTimezone =
        kind == ComponentKind::kTimezone || (holder && holder->kind == ComponentKind::kTimezone);
    if (!inTimezone && isDateProperty(line.name)) {
      if (const auto year = yearOf(line.value)) {
        out.earliestYear = std::min(out.earliestYear.value_or(*year), *year);
      }
    }
    if (kind == ComponentKind::kTodo) {
      out.todos[places[at].todo].properties.push_back(propertyLine(line));
    } else if (kind == ComponentKind::kAlarm) {
      AlarmOutline& alarm = out.todos[places[at].todo].alarms[places[at].alarm];
      if (nameIs(line.name, "X-APPLE-PROXIMITY")) alarm.atPlace = true;
      if (nameIs(line.name, "TRIGGER") && !alarm.trigger) alarm.trigger = propertyLine(line);
    }
  }
  if (walk.failed() || out.master < 0) return {};
  out.zones = std::move(file.zones);
  return out;
}

void LineEdits::replace(const PropertyLine& line, std::string_view text) {
  edits_.push_back({line.span.begin, line.span.end, foldedLine(text, line.span.crlf)});
}

void LineEdits::removeAll(const TodoOutline& todo, std::string_view upperName) {
  for (const PropertyLine& p : todo.properties) {
    if (p.upper == upperName) remove(p);
  }
}

void LineEdits::insertLine(const LineSpan& at, std::string_view text) {
  edits_.push_back({at.begin, at.begin, foldedLine(text, at.crlf)});
}

void LineEdits::insertText(const LineSpan& at, std::string text) {
  edits_.push_back({at.begin, at.begin, std::move(text)});
}

void LineEdits::set(const TodoOutline& todo, std::string_view upperName, std::string_view text,
                    IfMissing missing, std::string_view instead) {
  bool replaced = false;
  for (const std::string_view which : {upperName, instead}) {
    for (const PropertyLine& p : todo.properties) {
      if (which.empty() || p.upper != which) continue;
      if (replaced) {
        remove(p);
      } else {
        replace(p, text);
      }
      replaced = true;
    }
    if (replaced) return;
  }
  if (missing == IfMissing::kInsert) insertLine(todo.insertion, text);
}

}  // namespace reminders::vdir
