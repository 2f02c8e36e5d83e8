// Reading TZif data and turning wall-clock times into instants.
#include "time/zone_rules.h"

#include <gtest/gtest.h>
#include <unicode/basictz.h>

#include <string>
#include <vector>

#include "time/civil.h"
#include "time/system_zone.h"

namespace reminders::testing {
namespace {

int64_t utcSeconds(int64_t y, int64_t m, int64_t d, int64_t h = 0, int64_t min = 0) {
  return (daysFromCivil(y, m, d) * 24 + h) * 3600 + min * 60;
}

struct TzifType {
  int32_t offset;
  bool isDst;
  std::string abbreviation;
};

void putBigEndian(std::string& out, int64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A TZif file: version '\0' holds only 32-bit data; later versions a v1 block too (written empty,
// as readers of version 2 and later skip it) and the footer.
std::string tzif(char version, const std::vector<std::pair<int64_t, uint8_t>>& transitions,
                 const std::vector<TzifType>& types, const std::string& footer = "") {
  std::string chars;
  std::vector<size_t> index;
  for (const TzifType& t : types) {
    index.push_back(chars.size());
    chars += t.abbreviation + '\0';
  }
  const auto block = [&](int width, bool withData) {
    std::string out = "TZif";
    out.push_back(version);
    out.append(15, '\0');
    const size_t n = withData ? transitions.size() : 0;
    const size_t typeCount = withData ? types.size() : 1;
    const size_t charCount = withData ? chars.size() : 1;
    for (const size_t count : {size_t{0}, size_t{0}, size_t{0}, n, typeCount, charCount}) {
      putBigEndian(out, static_cast<int64_t>(count), 4);
    }
    if (!withData) {
      out.append(6, '\0');
      out.push_back('\0');
      return out;
    }
    for (const auto& [at, type] : transitions) putBigEndian(out, at, width);
    for (const auto& [at, type] : transitions) out.push_back(static_cast<char>(type));
    for (size_t i = 0; i < types.size(); ++i) {
      putBigEndian(out, types[i].offset, 4);
      out.push_back(types[i].isDst ? 1 : 0);
      out.push_back(static_cast<char>(index[i]));
    }
    return out + chars;
  };
  if (version == '\0') return block(4, true);
  return block(4, false) + block(8, true) + "\n" + footer + "\n";
}

const std::vector<TzifType> kBerlinTypes = {{3600, false, "CET"}, {7200, true, "CEST"}};

TEST(Tzif, ReadsVersionOneAndLaterWithTheirFooter) {
  const std::vector<std::pair<int64_t, uint8_t>> transitions = {{utcSeconds(2020, 3, 29, 1), 1},
                                                                {utcSeconds(2020, 10, 25, 1), 0}};
  const auto v1 = readTzif(tzif('\0', transitions, kBerlinTypes));
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->offsetAt(utcSeconds(2020, 7, 1)), 7200);
  // Version 1 has no rule: the last period holds on.
  EXPECT_EQ(v1->offsetAt(utcSeconds(2024, 7, 1)), 3600);
  for (const char version : {'2', '3', '4'}) {
    const auto later =
        readTzif(tzif(version, transitions, kBerlinTypes, "CET-1CEST,M3.5.0,M10.5.0/3"));
    ASSERT_TRUE(later) << version;
    EXPECT_EQ(later->offsetAt(utcSeconds(2020, 7, 1)), 7200);
    // After the last transition the footer's rule decides.
    EXPECT_EQ(later->periodAt(utcSeconds(2024, 7, 1)), (ZonePeriod{7200, true, "CEST"}));
    EXPECT_EQ(later->offsetAt(utcSeconds(2024, 3, 31, 0, 59)), 3600);
    EXPECT_EQ(later->offsetAt(utcSeconds(2024, 3, 31, 1)), 7200);
    // Before the first transition: the first standard-time type.
    EXPECT_EQ(later->periodAt(utcSeconds(1900, 1, 1)), (ZonePeriod{3600, false, "CET"}));
  }
}

TEST(Tzif, RefusesMalformedData) {
  const std::vector<std::pair<int64_t, uint8_t>> transitions = {{utcSeconds(2020, 3, 29, 1), 1},
                                                                {utcSeconds(2020, 10, 25, 1), 0}};
  const std::string good = tzif('2', transitions, kBerlinTypes, "CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(readTzif(good));
  std::string leap = tzif('2', {}, kBerlinTypes);
  leap[44 + 7 + 28 + 3] = 1;  // the low byte of the second header's leap count
  const struct {
    const char* what;
    std::string bytes;
  } kCases[] = {
      {"empty", ""},
      {"not TZif", "TZig" + good.substr(4)},
      {"cut in the data", good.substr(0, good.size() - 40)},
      {"no footer", good.substr(0, good.rfind('\n', good.size() - 2))},
      {"transition to a missing type", tzif('2', {{0, 2}}, kBerlinTypes)},
      {"transitions out of order", tzif('2', {{100, 1}, {50, 0}}, kBerlinTypes)},
      {"no types", tzif('2', {}, {})},
      {"leap seconds", leap},
  };
  for (const auto& c : kCases) EXPECT_FALSE(readTzif(c.bytes)) << c.what;
}

TEST(ZoneRules, WallTimesToInstants) {
  const auto berlin = zoneNamed("Europe/Berlin");
  const auto santiago = zoneNamed("America/Santiago");
  const auto lordHowe = zoneNamed("Australia/Lord_Howe");
  ASSERT_TRUE(berlin && santiago && lordHowe);
  const auto rule = parsePosixTz("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_TRUE(rule);
  const ZoneRules ruleOnly(*rule);
  const struct {
    const char* what;
    const ZoneRules& rules;
    int64_t local, utc;
  } kCases[] = {
      {"winter", berlin->rules(), utcSeconds(2024, 3, 10, 9, 30), utcSeconds(2024, 3, 10, 8, 30)},
      {"summer", berlin->rules(), utcSeconds(2024, 7, 1, 0, 30), utcSeconds(2024, 6, 30, 22, 30)},
      // 02:30 is skipped: read with the offset before the gap, an hour after the change.
      {"skipped", berlin->rules(), utcSeconds(2024, 3, 31, 2, 30), utcSeconds(2024, 3, 31, 1, 30)},
      // 02:30 occurs twice: the later one (CET).
      {"repeated", berlin->rules(), utcSeconds(2024, 10, 27, 2, 30),
       utcSeconds(2024, 10, 27, 1, 30)},
      {"rule, skipped", ruleOnly, utcSeconds(2024, 3, 31, 2, 30), utcSeconds(2024, 3, 31, 1, 30)},
      {"rule, repeated", ruleOnly, utcSeconds(2024, 10, 27, 2, 30),
       utcSeconds(2024, 10, 27, 1, 30)},
      // Midnight is skipped there: the day starts at 01:00 -03.
      {"skipped midnight", santiago->rules(), utcSeconds(2024, 9, 8), utcSeconds(2024, 9, 8, 4)},
      // A change of half an hour.
      {"half-hour gap", lordHowe->rules(), utcSeconds(2024, 10, 6, 2, 15),
       utcSeconds(2024, 10, 5, 15, 45)},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.rules.utcFromLocal(c.local), c.utc) << c.what;
}

TEST(SystemZone, NamesThatCannotLeaveTheZoneFolder) {
  const struct {
    std::string name;
    bool ok;
  } kCases[] = {
      {"Europe/Berlin", true},
      {"America/Argentina/Buenos_Aires", true},
      {"Etc/GMT+5", true},
      {"UTC", true},
      {"", false},
      {"/etc/passwd", false},
      {"../etc/passwd", false},
      {"Europe/../../etc/passwd", false},
      {"Europe/./Berlin", false},
      {"Europe//Berlin", false},
      {"Europe/Berlin/", false},
      {std::string("Europe/Berlin\0x", 15), false},
      {"Europe/Ber\x01lin", false},
      {"Europe/Berl\xC3\xAFn", false},
      {"My Zone", false},
      {"posixrules", false},  // the folder's own files, not zones
      {"zone.tab", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(isZoneName(c.name), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(zoneNamed(c.name), nullptr) << c.name;
    }
  }
}

TEST(SystemZone, TheSystemsRulesFirstThenIcusNames) {
  // Mexico has kept standard time all year since 2022; ICU 72's own data still had summer time.
  const auto mexico = zoneNamed("America/Mexico_City");
  ASSERT_TRUE(mexico);
  EXPECT_EQ(mexico->rules().offsetAt(utcSeconds(2024, 7, 15, 18)), -6 * 3600);
  // A zone newer than ICU's data.
  const auto juarez = zoneNamed("America/Ciudad_Juarez");
  ASSERT_TRUE(juarez);
  EXPECT_EQ(juarez->rules().offsetAt(utcSeconds(2024, 7, 15, 18)), -6 * 3600);
  EXPECT_EQ(juarez->rules().offsetAt(utcSeconds(2024, 1, 15, 18)), -7 * 3600);
  // A name only ICU has (its old three-letter ids), read by ICU's rules.
  const auto aet = zoneNamed("AET");
  ASSERT_TRUE(aet);
  EXPECT_EQ(aet->rules().offsetAt(utcSeconds(2024, 7, 1)), 10 * 3600);
  EXPECT_EQ(aet->rules().offsetAt(utcSeconds(2024, 1, 1)), 11 * 3600);
  EXPECT_NE(aet->icuZone(), nullptr);
  EXPECT_EQ(zoneNamed("Mars/Olympus_Mons"), nullptr);
}

}  // namespace
}  // namespace reminders::testing

namespace reminders::testing {
namespace {

std::string vtimezone(const std::string& tzid, const std::vector<std::string>& body) {
  std::string out = "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\n";
  for (const std::string& line : body) out += line + "\r\n";
  return out + "END:VTIMEZONE\r\n";
}

// Outlook's way of writing Central European time: yearly rules from 1601.
const std::vector<std::string> kOutlookBerlin = {
    "BEGIN:STANDARD",
    "DTSTART:16010101T030000",
    "TZOFFSETFROM:+0200",
    "TZOFFSETTO:+0100",
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10",
    "END:STANDARD",
    "BEGIN:DAYLIGHT",
    "DTSTART:16010101T020000",
    "TZOFFSETFROM:+0100",
    "TZOFFSETTO:+0200",
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3",
    "END:DAYLIGHT"};

TEST(OwnZone, ReadsOutlookZonesByTheirRules) {
  const auto zone = zoneFromVtimezone("(UTC+01:00) Amsterdam, Berlin",
                                      vtimezone("(UTC+01:00) Amsterdam, Berlin", kOutlookBerlin));
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->id(), "(UTC+01:00) Amsterdam, Berlin");
  EXPECT_EQ(zone->offsetAt(utcSeconds(2024, 1, 15)), 3600);
  EXPECT_EQ(zone->offsetAt(utcSeconds(2024, 7, 15)), 7200);
  EXPECT_EQ(zone->utcFromLocal(utcSeconds(2024, 3, 10, 9, 30)), utcSeconds(2024, 3, 10, 8, 30));
  // Skipped and repeated wall times as the system's zones read them.
  EXPECT_EQ(zone->utcFromLocal(utcSeconds(2024, 3, 31, 2, 30)), utcSeconds(2024, 3, 31, 1, 30));
  EXPECT_EQ(zone->utcFromLocal(utcSeconds(2024, 10, 27, 2, 30)), utcSeconds(2024, 10, 27, 1, 30));
}

TEST(OwnZone, RulesThatRepeatOftenAreNeverExpanded) {
  // Expanding this one occurrence at a time from 1601 would take hours; it is a fixed +03:00.
  const auto minutely = zoneFromVtimezone(
      "My Zone",
      vtimezone("My Zone", {"BEGIN:STANDARD", "DTSTART:16010101T000000", "RRULE:FREQ=MINUTELY",
                            "TZOFFSETFROM:+0300", "TZOFFSETTO:+0300", "END:STANDARD"}));
  ASSERT_TRUE(minutely);
  EXPECT_EQ(minutely->utcFromLocal(utcSeconds(2024, 3, 10, 9, 30)), utcSeconds(2024, 3, 10, 6, 30));
  // Offsets that change by a rule ICU cannot keep: no zone, rather than a wrong one.
  EXPECT_EQ(
      zoneFromVtimezone(
          "Z", vtimezone("Z", {"BEGIN:STANDARD", "DTSTART:16010101T000000", "RRULE:FREQ=MINUTELY",
                               "TZOFFSETFROM:+0300", "TZOFFSETTO:+0200", "END:STANDARD",
                               "BEGIN:DAYLIGHT", "DTSTART:16010101T000000", "RRULE:FREQ=MINUTELY",
                               "TZOFFSETFROM:+0200", "TZOFFSETTO:+0300", "END:DAYLIGHT"})),
      nullptr);
  EXPECT_EQ(zoneFromVtimezone("Z", "BEGIN:VTIMEZONE\r\nEND:VTIMEZONE\r\n"), nullptr);
}

TEST(OwnZone, DefinedZonesServeDateComponents) {
  EXPECT_EQ(zoneForComponents("Own Test Zone"), nullptr);
  defineComponentsZone("Own Test Zone", vtimezone("Own Test Zone", kOutlookBerlin));
  const auto zone = zoneForComponents("Own Test Zone");
  ASSERT_TRUE(zone);
  EXPECT_EQ(zone->offsetAt(utcSeconds(2024, 7, 15)), 7200);
  EXPECT_NE(zone->icuZone(), nullptr);
  // The same text again keeps the zone read; other text replaces it.
  defineComponentsZone("Own Test Zone", vtimezone("Own Test Zone", kOutlookBerlin));
  EXPECT_EQ(zoneForComponents("Own Test Zone"), zone);
  defineComponentsZone(
      "Own Test Zone",
      vtimezone("Own Test Zone", {"BEGIN:STANDARD", "DTSTART:19700101T000000", "TZOFFSETFROM:+0300",
                                  "TZOFFSETTO:+0300", "END:STANDARD"}));
  EXPECT_EQ(zoneForComponents("Own Test Zone")->offsetAt(utcSeconds(2024, 7, 15)), 3 * 3600);
}

}  // namespace
}  // namespace reminders::testing
