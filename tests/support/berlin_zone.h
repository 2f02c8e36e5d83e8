// The VTIMEZONE other programs write for Europe/Berlin: its rules since 1996 (summer time from
// the last Sunday of March to the last Sunday of October), for fixtures of files that define
// their own zones.
#pragma once

#include <string>

namespace reminders::testing {

// That VTIMEZONE with `tzid` as its TZID, each line ended by `eol`.
inline std::string berlinVtimezone(const std::string& tzid = "Europe/Berlin",
                                   const std::string& eol = "\n") {
  std::string out;
  for (const char* line :
       {"BEGIN:VTIMEZONE", "", "BEGIN:STANDARD", "DTSTART:19701025T030000", "TZOFFSETFROM:+0200",
        "TZOFFSETTO:+0100", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", "END:STANDARD",
        "BEGIN:DAYLIGHT", "DTSTART:19700329T020000", "TZOFFSETFROM:+0100", "TZOFFSETTO:+0200",
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "END:DAYLIGHT", "END:VTIMEZONE"}) {
    out += *line ? std::string(line) : "TZID:" + tzid;
    out += eol;
  }
  return out;
}

}  // namespace reminders::testing
