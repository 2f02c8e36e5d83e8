// Date and date-time values: what the reader accepts, the instants they name, how dates are
// written.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

#include "ical/ical_time.h"
#include "support/utc.h"
#include "support/with_tz.h"

namespace reminders::ical::testing {
namespace {

using reminders::testing::utc;

DateComponents at(int64_t y, int64_t m, int64_t d, int64_t h = kUndefinedComponent,
                  std::optional<std::string> zone = std::nullopt) {
  DateComponents c;
  c.year = y, c.month = m, c.day = d;
  if (isDefined(h)) c.hour = h, c.minute = 30, c.second = 0;
  c.timeZone = std::move(zone);
  return c;
}

struct ParseCase {
  const char* name;
  std::string value, params;
  DateForms forms;
  std::optional<StoredDate::Form> form;  // nothing: refused
  DateComponents components;
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class ParseDateValue : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDateValue, AcceptsTheFormsOfAFile) {
  // UTC date-times become components of the process's zone.
  const reminders::testing::WithTz zone{std::string("Europe/Berlin")};
  const ParseCase& c = GetParam();
  const auto date = parseDateValue(c.value, c.params, c.forms);
  ASSERT_EQ(date.has_value(), c.form.has_value());
  if (!date) return;
  EXPECT_EQ(date->form, *c.form);
  EXPECT_EQ(toComponents(*date), c.components);
}

using Form = StoredDate::Form;

INSTANTIATE_TEST_SUITE_P(
    Values, ParseDateValue,
    ::testing::Values(
        ParseCase{"Utc", "20240312T093000Z", "", DateForms::kDateTimeOnly, Form::kUtc,
                  at(2024, 3, 12, 10, "Europe/Berlin")},
        ParseCase{"Date", "20240312", ";VALUE=DATE", DateForms::kDateOrDateTime, Form::kDate,
                  at(2024, 3, 12)},
        ParseCase{"BareDate", "20240229", "", DateForms::kDateOrDateTime, Form::kDate,
                  at(2024, 2, 29)},
        ParseCase{"Floating", "20240312T093000", "", DateForms::kDateOrDateTime, Form::kFloating,
                  at(2024, 3, 12, 9)},
        ParseCase{"ExplicitDateTime", "20240312T093000Z", ";VALUE=date-time",
                  DateForms::kDateTimeOnly, Form::kUtc, at(2024, 3, 12, 10, "Europe/Berlin")},
        ParseCase{"IanaZone", "20240312T093000", ";TZID=Europe/Berlin", DateForms::kDateOrDateTime,
                  Form::kZoned, at(2024, 3, 12, 9, "Europe/Berlin")},
        ParseCase{"ZoneInOtherLetterCase", "20240312T093000", ";TZID=europe/BERLIN",
                  DateForms::kDateOrDateTime, Form::kZoned, at(2024, 3, 12, 9, "Europe/Berlin")},
        ParseCase{"LibicalPrefix", "20240312T093000",
                  ";TZID=/freeassociation.sourceforge.net/Tzfile/Europe/Berlin",
                  DateForms::kDateOrDateTime, Form::kZoned, at(2024, 3, 12, 9, "Europe/Berlin")},
        ParseCase{"WindowsZone", "20240312T093000", ";TZID=\"W. Europe Standard Time\"",
                  DateForms::kDateOrDateTime, Form::kZoned, at(2024, 3, 12, 9, "Europe/Berlin")},
        // Kept as written, for the file's own VTIMEZONE to define.
        ParseCase{"ZoneOfTheFilesOwn", "20240312T093000", ";TZID=\"My Zone, Berlin\"",
                  DateForms::kDateOrDateTime, Form::kOwnZone,
                  at(2024, 3, 12, 9, "My Zone, Berlin")},
        ParseCase{"DateWhereOnlyDateTimesMayBe",
                  "20240312",
                  "",
                  DateForms::kDateTimeOnly,
                  std::nullopt,
                  {}},
        ParseCase{"DateTimeMarkedAsDate",
                  "20240312T093000Z",
                  ";VALUE=DATE",
                  DateForms::kDateOrDateTime,
                  std::nullopt,
                  {}},
        ParseCase{"OtherValueType",
                  "20240312T093000Z",
                  ";VALUE=PERIOD",
                  DateForms::kDateOrDateTime,
                  std::nullopt,
                  {}},
        ParseCase{
            "DayThatDoesNotExist", "20230229", "", DateForms::kDateOrDateTime, std::nullopt, {}},
        ParseCase{"MonthThirteen", "20241301", "", DateForms::kDateOrDateTime, std::nullopt, {}},
        ParseCase{"Hour24", "20240312T240000Z", "", DateForms::kDateOrDateTime, std::nullopt, {}},
        ParseCase{"Second61", "20240312T235961Z", "", DateForms::kDateOrDateTime, std::nullopt, {}},
        ParseCase{"NoSeconds", "20240312T0930Z", "", DateForms::kDateOrDateTime, std::nullopt, {}},
        ParseCase{
            "LowerCaseZ", "20240312T093000z", "", DateForms::kDateOrDateTime, std::nullopt, {}},
        ParseCase{
            "Iso8601Punctuation", "2024-03-12", "", DateForms::kDateOrDateTime, std::nullopt, {}},
        ParseCase{"UtcWithATzid", "20240312T093000Z", ";TZID=Europe/Berlin",
                  DateForms::kDateOrDateTime, Form::kUtc, at(2024, 3, 12, 10, "Europe/Berlin")},
        // A control character in a TZID makes the date unreadable, whatever the file defines.
        ParseCase{"TzidWithAControlCharacter",
                  "20240312T093000",
                  ";TZID=My\x01Zone",
                  DateForms::kDateOrDateTime,
                  std::nullopt,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToInstant, UtcAndZonedValuesNameTheirInstant) {
  const auto instant = [](std::string_view value, std::string_view params) {
    return toInstant(*parseDateValue(value, params, DateForms::kDateOrDateTime));
  };
  EXPECT_EQ(instant("20240312T093000Z", ""), utc(2024, 3, 12, 9, 30, 0));
  EXPECT_EQ(instant("20240312T093000", ";TZID=Europe/Berlin"), utc(2024, 3, 12, 8, 30, 0));
  EXPECT_EQ(instant("20240701T093000", ";TZID=Europe/Berlin"), utc(2024, 7, 1, 7, 30, 0));
  EXPECT_EQ(instant("20240312T093000", ";TZID=My Zone"), std::nullopt);
}

TEST(FormatUtc, DropsFractionsTowardsThePast) {
  EXPECT_EQ(formatUtc(utc(2024, 3, 12, 9, 30, 5) + std::chrono::microseconds(999999)),
            "20240312T093005Z");
  EXPECT_EQ(formatUtc(utc(1970, 1, 1, 0, 0, 0) - std::chrono::microseconds(1)), "19691231T235959Z");
}

struct WriteCase {
  const char* name;
  DateComponents components;
  std::set<std::string> fileZones;
  bool written;
  std::string params, value;
  std::optional<std::string> missingZone;
  friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class WrittenDate : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WrittenDate, WritesComponentsAsTheFileCanHoldThem) {
  const WriteCase& c = GetParam();
  const auto got = writtenDate(c.components, c.fileZones);
  ASSERT_EQ(got.has_value(), c.written);
  if (!got) return;
  EXPECT_EQ(got->params, c.params);
  EXPECT_EQ(got->value, c.value);
  EXPECT_EQ(got->tzid, c.missingZone);
}

TEST(WrittenDateByName, WritesUtcByItsTzidWhenAsked) {
  const auto got = writtenDate(at(2024, 3, 20, 9, "UTC"), {}, false);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->params, ";TZID=UTC");
  EXPECT_EQ(got->value, "20240320T093000");
  EXPECT_EQ(got->tzid, "UTC");
}

DateComponents withoutMinute(DateComponents c) {
  c.minute = kUndefinedComponent;
  c.second = kUndefinedComponent;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Components, WrittenDate,
    ::testing::Values(
        WriteCase{"Day", at(2024, 3, 20), {}, true, ";VALUE=DATE", "20240320", std::nullopt},
        WriteCase{"Utc", at(2024, 3, 20, 9, "UTC"), {}, true, "", "20240320T093000Z", std::nullopt},
        WriteCase{"FloatingOnTheHour",
                  withoutMinute(at(2024, 3, 20, 9)),
                  {},
                  true,
                  "",
                  "20240320T090000",
                  std::nullopt},
        WriteCase{"ZoneTheFileLacks",
                  at(2024, 3, 20, 9, "Europe/Berlin"),
                  {"Europe/Paris"},
                  true,
                  ";TZID=Europe/Berlin",
                  "20240320T093000",
                  "Europe/Berlin"},
        WriteCase{"ZoneByTheFilesTzidForIt",
                  at(2024, 3, 20, 9, "Europe/Berlin"),
                  {"/freeassociation.sourceforge.net/Europe/Berlin"},
                  true,
                  ";TZID=/freeassociation.sourceforge.net/Europe/Berlin",
                  "20240320T093000",
                  std::nullopt},
        WriteCase{"ZoneOfTheFilesOwnIsQuoted",
                  at(2024, 3, 20, 9, "My Zone, Berlin"),
                  {"My Zone, Berlin"},
                  true,
                  ";TZID=\"My Zone, Berlin\"",
                  "20240320T093000",
                  std::nullopt},
        WriteCase{
            "UnknownZone", at(2024, 3, 20, 9, "Mars/Olympus"), {}, false, "", "", std::nullopt},
        WriteCase{"ZoneWithAQuote",
                  at(2024, 3, 20, 9, "My\"Zone"),
                  {"My\"Zone"},
                  false,
                  "",
                  "",
                  std::nullopt},
        WriteCase{"NoYear", at(kUndefinedComponent, 3, 20), {}, false, "", "", std::nullopt},
        WriteCase{"DayThatDoesNotExist", at(2023, 2, 29), {}, false, "", "", std::nullopt},
        WriteCase{"YearOfFiveDigits", at(10000, 1, 1), {}, false, "", "", std::nullopt},
        WriteCase{"Hour24", at(2024, 3, 20, 24), {}, false, "", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reminders::ical::testing
