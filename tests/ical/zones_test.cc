// Which zone a TZID names, instants by a file's own VTIMEZONE, and the VTIMEZONE a save adds.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <ctime>
#include <string>

#include "ical/zones.h"
#include "support/berlin_zone.h"
#include "support/utc.h"
#include "time/civil.h"

namespace reminders::ical {

void PrintTo(const WallClock& c, std::ostream* os) {
  *os << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute << ":"
      << c.second;
}

namespace testing {
namespace {

using reminders::testing::utc;

struct TzidCase {
  const char* name;
  std::string tzid;
  std::optional<std::string> iana;
  friend void PrintTo(const TzidCase& c, std::ostream* os) { *os << c.name; }
};

class IanaZoneName : public ::testing::TestWithParam<TzidCase> {};

TEST_P(IanaZoneName, OfATzid) { EXPECT_EQ(ianaZoneName(GetParam().tzid), GetParam().iana); }

INSTANTIATE_TEST_SUITE_P(
    Tzids, IanaZoneName,
    ::testing::Values(TzidCase{"Iana", "America/New_York", "America/New_York"},
                      TzidCase{"OtherLetterCase", "AMERICA/new_york", "America/New_York"},
                      TzidCase{"LibicalPrefix", "/freeassociation.sourceforge.net/Europe/Berlin",
                               "Europe/Berlin"},
                      TzidCase{"LibicalTzfilePrefix",
                               "/freeassociation.sourceforge.net/Tzfile/Asia/Tokyo", "Asia/Tokyo"},
                      TzidCase{"Windows", "Tokyo Standard Time", "Asia/Tokyo"},
                      TzidCase{"PrefixAlone", "/freeassociation.sourceforge.net/", std::nullopt},
                      TzidCase{"Empty", "", std::nullopt},
                      TzidCase{"MadeUp", "My Zone", std::nullopt},
                      TzidCase{"OutlookDisplayName", "(UTC+01:00) Amsterdam, Berlin",
                               std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZoneForTzid, KnownZonesShareTheIndexOfTheirIanaName) {
  const auto berlin = zoneForTzid("Europe/Berlin");
  const auto lower = zoneForTzid("europe/berlin");
  const auto own = zoneForTzid("Berlin, my way");
  ASSERT_TRUE(berlin && lower && own);
  EXPECT_TRUE(berlin->known);
  EXPECT_EQ(berlin->index, lower->index);
  EXPECT_FALSE(own->known);
  EXPECT_NE(own->index, berlin->index);
  EXPECT_EQ(zoneName(berlin->index), "Europe/Berlin");
  EXPECT_EQ(zoneName(own->index), "Berlin, my way");
}

const std::string kOwnBerlin = reminders::testing::berlinVtimezone("My Zone", "\r\n");

TEST(InstantInVtimezone, FollowsTheRulesOfTheDefinition) {
  EXPECT_EQ(instantInVtimezone(kOwnBerlin, {2024, 3, 12, 9, 30, 0}), utc(2024, 3, 12, 8, 30, 0));
  EXPECT_EQ(instantInVtimezone(kOwnBerlin, {2024, 7, 1, 9, 30, 0}), utc(2024, 7, 1, 7, 30, 0));
  EXPECT_EQ(instantInVtimezone("BEGIN:VTIMEZONE\r\nTZID:Empty\r\nEND:VTIMEZONE\r\n",
                               {2024, 3, 12, 9, 30, 0}),
            std::nullopt);
  EXPECT_EQ(instantInVtimezone("BEGIN:VEVENT\r\nEND:VEVENT\r\n", {2024, 3, 12, 9, 30, 0}),
            std::nullopt);
}

TEST(InstantInZone, WallClockOfAnIanaZone) {
  const std::string zone = "America/New_York";
  EXPECT_EQ(instantInZone(&zone, {2024, 1, 15, 12, 0, 0}), utc(2024, 1, 15, 17, 0, 0));
}

// Around the night Berlin goes from +01:00 to +02:00, and before 1970.
TEST(WallClock, OfAnInstantInAZoneOrByAFilesDefinition) {
  const std::string berlin = "Europe/Berlin";
  const struct {
    Instant instant;
    WallClock wall;
  } cases[] = {
      {utc(2024, 3, 31, 0, 59, 59), {2024, 3, 31, 1, 59, 59}},
      {utc(2024, 3, 31, 1, 0, 0), {2024, 3, 31, 3, 0, 0}},
      {utc(2024, 7, 1, 7, 30, 0) + std::chrono::milliseconds(999), {2024, 7, 1, 9, 30, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wallClockInZone(&berlin, c.instant), c.wall);
    EXPECT_EQ(wallClockInVtimezone(kOwnBerlin, c.instant), c.wall);
  }
  const std::string newYork = "America/New_York";
  EXPECT_EQ(wallClockInZone(&newYork, utc(1969, 12, 31, 23, 0, 0) - std::chrono::microseconds(1)),
            (WallClock{1969, 12, 31, 17, 59, 59}));
  EXPECT_EQ(wallClockInVtimezone("BEGIN:VEVENT\r\nEND:VEVENT\r\n", utc(2024, 3, 12, 9, 30, 0)),
            std::nullopt);
}

TEST(VtimezoneText, NamesTheZoneByItsBareNameInTheLineEndsAsked) {
  const auto crlf = vtimezoneForFile("Europe/Berlin", 2024, true);
  ASSERT_TRUE(crlf);
  EXPECT_TRUE(crlf->starts_with("BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n")) << *crlf;
  EXPECT_TRUE(crlf->ends_with("END:VTIMEZONE\r\n")) << *crlf;
  // Its rules are those of the zone.
  EXPECT_EQ(instantInVtimezone(*crlf, {2024, 7, 1, 9, 30, 0}), utc(2024, 7, 1, 7, 30, 0));

  const auto lf = vtimezoneForFile("Europe/Berlin", 2024, false);
  ASSERT_TRUE(lf);
  EXPECT_EQ(lf->find('\r'), std::string::npos);
  std::string expected;
  for (const char c : *crlf) {
    if (c != '\r') expected += c;
  }
  EXPECT_EQ(*lf, expected);

  EXPECT_EQ(vtimezoneForFile("Mars/Olympus", 2024, true), std::nullopt);
}

}  // namespace
}  // namespace testing

namespace testing {
namespace {

// The VTIMEZONE a save adds, read by libical as other programs read it: the same instants as the
// system's zone, from its first year on.
TEST(VtimezoneText, LibicalReadsTheSystemsOffsets) {
  for (const char* name : {"Europe/Berlin", "Europe/Dublin", "Asia/Jerusalem", "America/Santiago",
                           "Australia/Lord_Howe", "America/Mexico_City", "Africa/Cairo"}) {
    const auto text = vtimezoneForFile(name, 2024, true);
    ASSERT_TRUE(text) << name;
    icalcomponent* component = icalparser_parse_string(text->c_str());
    ASSERT_NE(component, nullptr) << *text;
    icaltimezone* zone = icaltimezone_new();
    ASSERT_TRUE(icaltimezone_set_component(zone, component)) << *text;
    const auto system = zoneNamed(name);
    ASSERT_TRUE(system);
    int mismatches = 0;
    for (int64_t day = 0; day < 6 * 365; day += 5) {
      const int64_t t = (daysFromCivil(2024, 1, 1) + day) * 86400 + 12 * 3600;
      int isDaylight = 0;
      icaltimetype at = icaltime_from_timet_with_zone(static_cast<time_t>(t), 0, nullptr);
      const int offset = icaltimezone_get_utc_offset_of_utc_time(zone, &at, &isDaylight);
      if (offset != system->offsetAt(t) && ++mismatches <= 3) {
        ADD_FAILURE() << name << " at " << t << ": libical " << offset << ", system "
                      << system->offsetAt(t) << "\n"
                      << *text;
      }
    }
    icaltimezone_free(zone, 1);
  }
}

}  // namespace
}  // namespace testing
}  // namespace reminders::ical
