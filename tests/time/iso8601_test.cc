#include "time/iso8601.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <ostream>

#include "text/text.h"

namespace reminders {
namespace {

using std::chrono::microseconds;

// 2024-03-05T08:30:00Z.
constexpr int64_t kMorning = 1709627400LL * 1000000;

Instant at(int64_t micros) { return Instant(microseconds(micros)); }

struct ParseCase {
  const char16_t* text;
  InternetDateTime shape;
  std::optional<int64_t> micros;  // absent: refused
};

// The text with everything outside printable ASCII escaped, so test names hold no raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << '"';
  for (const char16_t* p = c.text; *p != 0; ++p) {
    if (*p >= 0x20 && *p < 0x7F && *p != '\\') {
      *os << static_cast<char>(*p);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(*p));
      *os << escaped;
    }
  }
  *os << (c.shape == InternetDateTime::kWithFraction ? "\" with fraction" : "\" whole seconds");
}

constexpr auto kFraction = InternetDateTime::kWithFraction;
constexpr auto kWhole = InternetDateTime::kWholeSeconds;

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsExactlyTheShape) {
  const auto& c = GetParam();
  const std::optional<Instant> got = parseInternetDateTime(c.text, c.shape);
  if (!c.micros) {
    EXPECT_FALSE(got.has_value()) << got->time_since_epoch().count();
    return;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->time_since_epoch().count(), *c.micros);
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseTest,
    ::testing::Values(ParseCase{u"2024-03-05T08:30:00Z", kWhole, kMorning},
                      ParseCase{u"2024-03-05T08:30:00.250Z", kFraction, kMorning + 250000},
                      ParseCase{u"2024-03-05T08:30:00.5Z", kFraction, kMorning + 500000},
                      ParseCase{u"2024-03-05T08:30:00.123456Z", kFraction, kMorning + 123456},
                      // Past the microsecond the digits are dropped, never rounded up.
                      ParseCase{u"2024-03-05T08:30:00.1234569Z", kFraction, kMorning + 123456},
                      ParseCase{u"2024-03-05T08:30:00.999999999999Z", kFraction, kMorning + 999999},
                      ParseCase{u"2024-03-05T10:30:00+02:00", kWhole, kMorning},
                      ParseCase{u"2024-03-05T03:00:00-05:30", kWhole, kMorning},
                      ParseCase{u"2024-03-05T08:30:00-00:00", kWhole, kMorning},
                      ParseCase{u"2024-03-06T08:29:00+23:59", kWhole, kMorning},
                      ParseCase{u"2024-03-05T10:30:00.001+02:00", kFraction, kMorning + 1000},
                      ParseCase{u"1970-01-01T00:00:00Z", kWhole, 0},
                      ParseCase{u"1969-12-31T23:59:59.999999Z", kFraction, -1},
                      ParseCase{u"2024-02-29T00:00:00Z", kWhole, 1709164800LL * 1000000},
                      ParseCase{u"2000-02-29T00:00:00Z", kWhole, 951782400LL * 1000000},
                      ParseCase{u"0000-01-01T00:00:00Z", kWhole, -62167219200LL * 1000000},
                      ParseCase{u"9999-12-31T23:59:59Z", kWhole, 253402300799LL * 1000000},
                      // The expanded years the formatter writes outside 0000-9999.
                      ParseCase{u"-0001-12-31T23:59:59.999Z", kFraction,
                                -62167219200LL * 1000000 - 1000},
                      ParseCase{u"-1000-01-01T00:00:00Z", kWhole, -93724128000LL * 1000000},
                      ParseCase{u"+10000-01-01T00:00:00Z", kWhole, 253402300800LL * 1000000},
                      ParseCase{u"-290307-01-01T00:00:00Z", kWhole, -9223371158400LL * 1000000}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(Refused, ParseTest,
                         ::testing::Values(
                             // The other shape.
                             ParseCase{u"2024-03-05T08:30:00Z", kFraction, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00.250Z", kWhole, std::nullopt},
                             // No designator, or a date alone.
                             ParseCase{u"2024-03-05", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00.250", kFraction, std::nullopt},
                             ParseCase{u"2024-03-05T08:30Z", kWhole, std::nullopt},
                             // White space anywhere.
                             ParseCase{u" 2024-03-05T08:30:00Z", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00Z ", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05 08:30:00Z", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00Z\n", kWhole, std::nullopt},
                             // Letter case, separators, digit counts.
                             ParseCase{u"2024-03-05t08:30:00z", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00.Z", kFraction, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00,5Z", kFraction, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00+0200", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00+02", kWhole, std::nullopt},
                             ParseCase{u"2024-3-05T08:30:00Z", kWhole, std::nullopt},
                             ParseCase{u"24-03-05T08:30:00Z", kWhole, std::nullopt},
                             // A sign only where four digits cannot tell the year, and then
                             // no zero in front of a fifth digit.
                             ParseCase{u"+2024-03-05T08:30:00Z", kWhole, std::nullopt},
                             ParseCase{u"+09999-03-05T08:30:00Z", kWhole, std::nullopt},
                             ParseCase{u"-0000-03-05T08:30:00Z", kWhole, std::nullopt},
                             ParseCase{u"-00001-03-05T08:30:00Z", kWhole, std::nullopt},
                             ParseCase{u"-001-03-05T08:30:00Z", kWhole, std::nullopt},
                             ParseCase{u"+0100000-03-05T08:30:00Z", kWhole, std::nullopt},
                             ParseCase{u"+-10000-01-01T10:00:00Z", kWhole, std::nullopt},
                             ParseCase{u"-+10000-01-01T10:00:00Z", kWhole, std::nullopt},
                             // Beyond the instants the helper can hold.
                             ParseCase{u"-292277-01-01T00:00:00Z", kWhole, std::nullopt},
                             ParseCase{u"+999999-12-31T23:59:59Z", kWhole, std::nullopt},
                             ParseCase{u"-1234567-01-01T00:00:00Z", kWhole, std::nullopt},
                             ParseCase{u"20240305T083000Z", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00ZZ", kWhole, std::nullopt},
                             // Digits of another script.
                             ParseCase{u"\uFF12024-03-05T08:30:00Z", kWhole, std::nullopt},
                             // Days and times that do not exist.
                             ParseCase{u"2024-02-30T00:00:00Z", kWhole, std::nullopt},
                             ParseCase{u"2023-02-29T00:00:00Z", kWhole, std::nullopt},
                             ParseCase{u"1900-02-29T00:00:00Z", kWhole, std::nullopt},
                             ParseCase{u"2024-04-31T00:00:00Z", kWhole, std::nullopt},
                             ParseCase{u"2024-00-10T00:00:00Z", kWhole, std::nullopt},
                             ParseCase{u"2024-13-10T00:00:00Z", kWhole, std::nullopt},
                             ParseCase{u"2024-03-00T00:00:00Z", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05T24:00:00Z", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05T08:60:00Z", kWhole, std::nullopt},
                             ParseCase{u"2016-12-31T23:59:60Z", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00+24:00", kWhole, std::nullopt},
                             ParseCase{u"2024-03-05T08:30:00+02:60", kWhole, std::nullopt},
                             ParseCase{u"", kWhole, std::nullopt},
                             ParseCase{u"yesterday", kWhole, std::nullopt}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FormatInternetDateTimeUtc, WritesUtcWithMilliseconds) {
  const struct {
    int64_t micros;
    const char* text;
  } cases[] = {
      {kMorning, "2024-03-05T08:30:00.000Z"},
      {kMorning + 7000, "2024-03-05T08:30:00.007Z"},
      // Finer instants are cut to the millisecond that holds them, toward the past.
      {kMorning + 123999, "2024-03-05T08:30:00.123Z"},
      {kMorning + 999999, "2024-03-05T08:30:00.999Z"},
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-1000, "1969-12-31T23:59:59.999Z"},
      {-1001, "1969-12-31T23:59:59.998Z"},
      {951782400LL * 1000000, "2000-02-29T00:00:00.000Z"},
      {-62167219200LL * 1000000, "0000-01-01T00:00:00.000Z"},
      {253402300799LL * 1000000 + 999999, "9999-12-31T23:59:59.999Z"},
      // Outside four-digit years: ISO 8601's expanded form.
      {253402300800LL * 1000000, "+10000-01-01T00:00:00.000Z"},
      {-62167219200LL * 1000000 - 1, "-0001-12-31T23:59:59.999Z"},
      // The ends of an instant's range, far outside the years a std::chrono::year holds.
      {std::numeric_limits<int64_t>::max(), "+294247-01-10T04:00:54.775Z"},
      {std::numeric_limits<int64_t>::min(), "-290308-12-21T19:59:05.224Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatInternetDateTimeUtc(at(c.micros)), c.text) << c.micros;
  }
}

TEST(FormatInternetDateTimeUtc, ReadsBackAtOrBeforeTheInstant) {
  for (const int64_t micros : std::initializer_list<int64_t>{
           kMorning, kMorning + 1, kMorning + 999, kMorning + 123456, -1, -62167219200LL * 1000000,
           253402300799LL * 1000000 + 999999,
           // Expanded years, as far as instants reach.
           -62167219200LL * 1000000 - 1, 253402300800LL * 1000000,
           std::numeric_limits<int64_t>::min() + 1000, std::numeric_limits<int64_t>::max()}) {
    const std::string text = formatInternetDateTimeUtc(at(micros));
    const std::optional<Instant> back =
        parseInternetDateTime(Text(text.begin(), text.end()), kFraction);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_LE(back->time_since_epoch().count(), micros);
    EXPECT_GT(back->time_since_epoch().count(), micros - 1000);
  }
}

}  // namespace
}  // namespace reminders
