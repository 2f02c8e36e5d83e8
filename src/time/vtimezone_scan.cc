#include "time/vtimezone_scan.h"

#include <string>
#include <vector>

#include "text/ascii.h"

namespace reminders {
namespace {

// The lines of a VTIMEZONE as ICU's line reader sees them: every CR dropped, a line end
// followed by a space or tab joins the lines (both dropped), a line end followed by another line
// end leaves an empty line that is skipped; lines count from the one starting "BEGIN:VTIMEZONE"
// to the one starting "END:VTIMEZONE". ICU reads U+FFFF as the end of the text. Nothing without
// the END line.
std::optional<std::vector<std::string>> icuLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  bool started = false, lineEnd = false, ended = false;
  for (size_t i = 0; i < text.size() && !ended; ++i) {
    const char c = text[i];
    if (text.substr(i, 3) == "\xEF\xBF\xBF") break;
    if (c == '\r') continue;
    if (lineEnd) {
      lineEnd = false;
      if (c == ' ' || c == '\t') continue;
      if (started && !line.empty()) lines.push_back(line);
      line.clear();
      if (c != '\n') line += c;
      continue;
    }
    if (c != '\n') {
      line += c;
      continue;
    }
    lineEnd = true;
    if (started && line.starts_with("END:VTIMEZONE")) {
      ended = true;
    } else if (!started && line.starts_with("BEGIN:VTIMEZONE")) {
      lines.push_back(line);
      line.clear();
      started = true;
      lineEnd = false;
    }
  }
  if (!ended && !(started && line.starts_with("END:VTIMEZONE"))) return std::nullopt;
  lines.push_back(line);
  return lines;
}

}  // namespace

bool vtimezoneHasObservance(std::string_view text) {
  const std::string upper = asciiUpper(text);
  return upper.find("\nBEGIN:STANDARD") != std::string::npos ||
         upper.find("\nBEGIN:DAYLIGHT") != std::string::npos;
}

bool icuFailsSilentlyOn(std::string_view text) {
  const std::optional<std::vector<std::string>> lines = icuLines(text);
  // Without its END line ICU reports the failure.
  if (!lines) return false;
  // ICU's parser: a property's name is everything before the first colon, compared exactly.
  enum { kBefore, kZone, kObservance } state = kBefore;
  bool tzid = false, start = false, from = false, to = false, rrule = false, rdate = false;
  bool observance = false;
  for (const std::string& l : *lines) {
    const size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view name = std::string_view(l).substr(0, colon);
    const std::string_view value = std::string_view(l).substr(colon + 1);
    if (state == kBefore) {
      if (name == "BEGIN" && value == "VTIMEZONE") state = kZone;
    } else if (state == kZone) {
      if (name == "TZID") {
        tzid = !value.empty();
      } else if (name == "BEGIN") {
        if ((value != "STANDARD" && value != "DAYLIGHT") || !tzid) return true;
        from = to = rrule = rdate = false;  // the start is kept from the last observance
        state = kObservance;
      }
    } else if (name == "DTSTART") {
      start = !value.empty();
    } else if (name == "TZOFFSETFROM") {
      from = !value.empty();
    } else if (name == "TZOFFSETTO") {
      to = !value.empty();
    } else if (name == "RDATE") {
      if (rrule) return true;
      rdate = true;
    } else if (name == "RRULE") {
      if (rdate) return true;
      rrule = true;
    } else if (name == "END") {
      if (!start || !from || !to) return true;
      observance = true;
      state = kZone;
    }
  }
  return !observance;
}

std::optional<int64_t> vtimezoneSingleOffset(std::string_view text) {
  std::optional<int64_t> offset;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kName = "TZOFFSETTO";
    if (line.size() < kName.size() || !nameIs(line.substr(0, kName.size()), kName) ||
        (line.size() > kName.size() && line[kName.size()] != ':' && line[kName.size()] != ';')) {
      continue;
    }
    const std::string_view value = line.substr(line.find(':') + 1);
    if ((value.size() != 5 && value.size() != 7) || (value[0] != '+' && value[0] != '-')) {
      return std::nullopt;
    }
    int64_t parts[3] = {0, 0, 0};
    for (size_t i = 1; i < value.size(); ++i) {
      if (value[i] < '0' || value[i] > '9') return std::nullopt;
      parts[(i - 1) / 2] = parts[(i - 1) / 2] * 10 + (value[i] - '0');
    }
    if (parts[1] > 59 || parts[2] > 59) return std::nullopt;
    const int64_t v = (value[0] == '-' ? -1 : 1) * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    if (offset && *offset != v) return std::nullopt;
    offset = v;
  }
  return offset;
}

}  // namespace reminders
