// Which zone a TZID names, instants by a file's own VTIMEZONE, and the VTIMEZONE a save adds.
#include "store/vdir/zones.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace reminders::vdir::testing {
namespace {

Instant utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return Instant(std::chrono::seconds(::timegm(&tm)));
}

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

constexpr std::string_view kOwnBerlin =
    "BEGIN:VTIMEZONE\r\nTZID:My Zone\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "END:STANDARD\r\nBEGIN:DAYLIGHT\r\nDTSTART:19700329T020000\r\nTZOFFSETFROM:+0100\r\n"
    "TZOFFSETTO:+0200\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "END:VTIMEZONE\r\n";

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

TEST(VtimezoneText, NamesTheZoneByItsBareNameInTheLineEndsAsked) {
  const auto crlf = vtimezoneText("Europe/Berlin", true);
  ASSERT_TRUE(crlf);
  EXPECT_TRUE(crlf->starts_with("BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n")) << *crlf;
  EXPECT_TRUE(crlf->ends_with("END:VTIMEZONE\r\n")) << *crlf;
  // Its rules are those of the zone.
  EXPECT_EQ(instantInVtimezone(*crlf, {2024, 7, 1, 9, 30, 0}), utc(2024, 7, 1, 7, 30, 0));

  const auto lf = vtimezoneText("Europe/Berlin", false);
  ASSERT_TRUE(lf);
  EXPECT_EQ(lf->find('\r'), std::string::npos);
  std::string expected;
  for (const char c : *crlf) {
    if (c != '\r') expected += c;
  }
  EXPECT_EQ(*lf, expected);

  EXPECT_EQ(vtimezoneText("Mars/Olympus", true), std::nullopt);
}

}  // namespace
}  // namespace reminders::vdir::testing
