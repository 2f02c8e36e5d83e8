// The VTIMEZONE a save adds: small, and read back it gives the system's offsets.
#include "time/vtimezone.h"

#include <gtest/gtest.h>

#include <string>

#include "time/civil.h"
#include "time/system_zone.h"

namespace reminders::testing {
namespace {

constexpr int64_t kDay = 86400;

TEST(VtimezoneText, HoldsOnlyTheRulesFromTheStartOn) {
  const auto berlin = zoneNamed("Europe/Berlin");
  ASSERT_TRUE(berlin);
  const auto text = vtimezoneText(*berlin, daysFromCivil(2024, 3, 10) * kDay);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "BEGIN:VTIMEZONE\r\n"
            "TZID:Europe/Berlin\r\n"
            "BEGIN:DAYLIGHT\r\n"
            "TZOFFSETTO:+0200\r\n"
            "TZOFFSETFROM:+0100\r\n"
            "TZNAME:CEST\r\n"
            "DTSTART:20240331T020000\r\n"
            "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
            "END:DAYLIGHT\r\n"
            "BEGIN:STANDARD\r\n"
            "TZOFFSETTO:+0100\r\n"
            "TZOFFSETFROM:+0200\r\n"
            "TZNAME:CET\r\n"
            "DTSTART:20231029T030000\r\n"
            "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
            "END:STANDARD\r\n"
            "END:VTIMEZONE\r\n");
}

// Read back, the text gives the zone's offsets from its start to 2037, at each change and
// between them.
TEST(VtimezoneText, ReadsBackAsTheSystemsZone) {
  const char* const kZones[] = {"Europe/Berlin",       "America/Mexico_City", "Asia/Tokyo",
                                "Australia/Lord_Howe", "America/Santiago",    "Europe/Dublin",
                                "Asia/Jerusalem",      "America/Nuuk",        "Africa/Cairo",
                                "America/New_York",    "Pacific/Chatham",     "Asia/Kolkata"};
  for (const int64_t fromYear : {1990, 2024}) {
    const int64_t from = daysFromCivil(fromYear, 1, 1) * kDay;
    const int64_t until = daysFromCivil(2038, 1, 1) * kDay;
    for (const char* name : kZones) {
      const auto zone = zoneNamed(name);
      ASSERT_TRUE(zone) << name;
      const auto text = vtimezoneText(*zone, from);
      ASSERT_TRUE(text) << name;
      const auto back = zoneFromVtimezone(name, *text);
      ASSERT_TRUE(back) << name << "\n" << *text;
      int mismatches = 0;
      const auto check = [&](int64_t t) {
        if (back->offsetAt(t) != zone->offsetAt(t) && ++mismatches <= 3) {
          ADD_FAILURE() << name << " from " << fromYear << " at " << t << ": " << back->offsetAt(t)
                        << " s, not " << zone->offsetAt(t) << "\n"
                        << *text;
        }
      };
      for (int64_t t = from; t < until; t += 17 * kDay) check(t);
      for (auto c = zone->rules().nextChange(from); c && *c < until;
           c = zone->rules().nextChange(*c)) {
        check(*c - 1);
        check(*c);
      }
    }
  }
}

}  // namespace
}  // namespace reminders::testing
