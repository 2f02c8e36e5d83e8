// The VTODOs of an iCalendar text as their content lines, for tests that read what a store
// wrote.
#pragma once

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace reminders::testing {

// Calls visit(lines) with the content lines (unfolded, without line ends) of each VTODO with
// that UID in an iCalendar text, in order, until it returns false.
template <class Visit>
void forEachTodo(const std::string& ics, const std::string& uid, Visit visit) {
  const std::string unfolded = std::regex_replace(ics, std::regex("\r?\n[ \t]"), "");
  std::istringstream in(unfolded);
  std::vector<std::string> block;
  bool inTodo = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "BEGIN:VTODO") {
      inTodo = true;
      block.clear();
    }
    if (inTodo) block.push_back(line);
    if (line == "END:VTODO") {
      inTodo = false;
      if (std::find(block.begin(), block.end(), "UID:" + uid) != block.end() && !visit(block)) {
        return;
      }
    }
  }
}

// Whether `lines` hold `line`.
inline bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace reminders::testing
