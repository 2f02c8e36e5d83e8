#include "time/vtimezone.h"

#include <unicode/basictz.h>
#include <unicode/unistr.h>
#include <unicode/vtzone.h>

#include <memory>
#include <string_view>

#include "time/icu_zone.h"

namespace reminders {
namespace {

bool startsWithName(std::string_view line, std::string_view name) {
  return line.starts_with(name) && line.size() > name.size() &&
         (line[name.size()] == ':' || line[name.size()] == ';');
}

// "+020000" to "+0200": the form most programs write, and the one RFC 5545's examples use.
std::string shortOffset(std::string_view line) {
  const size_t colon = line.find(':');
  std::string_view value = line.substr(colon + 1);
  if (value.size() == 7 && value.ends_with("00")) value.remove_suffix(2);
  return std::string(line.substr(0, colon + 1)) + std::string(value);
}

}  // namespace

std::optional<std::string> vtimezoneText(const Zone& zone, int64_t fromUtcSeconds) {
  // Start just before the last change at or before the instant, so that its observance, the
  // one in force then, is written too.
  const ZoneRules& rules = zone.rules();
  int64_t start = fromUtcSeconds;
  for (auto c = rules.nextChange(fromUtcSeconds - 400 * 86400); c && *c <= fromUtcSeconds;
       c = rules.nextChange(*c)) {
    start = *c - 1;
  }
  std::unique_ptr<icu::BasicTimeZone> icuZone = zone.icuZone();
  if (!icuZone) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::VTimeZone> vtz(
      icu::VTimeZone::createVTimeZoneFromBasicTimeZone(*icuZone, status));
  if (!vtz || U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString written;
  vtz->write(icuMillis(start), written, status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string text;
  written.toUTF8String(text);

  const std::string abbreviation = rules.periodAt(fromUtcSeconds).abbreviation;
  std::string out;
  size_t at = 0;
  bool dropping = false;  // inside a line left out, which may go on over folded lines
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    eol = eol == std::string::npos ? text.size() : eol + 1;
    std::string_view line(text.data() + at, eol - at);
    at = eol;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!dropping) out += std::string(line) + "\r\n";
      continue;
    }
    dropping = false;
    // ICU's X-TZINFO names the version of ICU's own data, which did not give these rules.
    if (startsWithName(line, "X-TZINFO")) {
      dropping = true;
      continue;
    }
    if (startsWithName(line, "TZID")) {
      dropping = true;
      out += "TZID:" + zone.id() + "\r\n";
      continue;
    }
    // ICU names an observance it has no name for "(STD)" or "(DST)".
    if (line == "TZNAME:(STD)" || line == "TZNAME:(DST)") {
      if (!abbreviation.empty()) out += "TZNAME:" + abbreviation + "\r\n";
      continue;
    }
    if (startsWithName(line, "TZOFFSETFROM") || startsWithName(line, "TZOFFSETTO")) {
      out += shortOffset(line) + "\r\n";
      continue;
    }
    out += std::string(line) + "\r\n";
  }
  return out;
}

}  // namespace reminders
