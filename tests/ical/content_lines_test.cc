// The content-line reader and the helpers for names, parameters and text values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ical/content_lines.h"

namespace reminders::ical::testing {
namespace {

// A line as the reader gave it, copied out of its views.
struct Line {
  std::string name, params, value;
  size_t begin = 0, end = 0;
  bool crlf = false;
  bool operator==(const Line&) const = default;
  friend void PrintTo(const Line& l, std::ostream* os) {
    *os << "{" << l.name << "|" << l.params << "|" << l.value << "|" << l.begin << "-" << l.end
        << (l.crlf ? " crlf" : "") << "}";
  }
};

struct Lines {
  std::vector<Line> lines;
  bool failed = false;
};

Lines readAll(std::string_view bytes) {
  Lines out;
  LineReader reader(bytes);
  ContentLine line;
  while (reader.next(line)) {
    out.lines.push_back({std::string(line.name), std::string(line.params), std::string(line.value),
                         line.begin, line.end, line.crlf});
  }
  out.failed = reader.failed();
  return out;
}

struct AcceptedCase {
  const char* name;
  std::string bytes;
  std::vector<Line> lines;
  friend void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }
};

class LineReaderAccepts : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(LineReaderAccepts, SplitsEachLogicalLine) {
  const Lines got = readAll(GetParam().bytes);
  EXPECT_FALSE(got.failed);
  EXPECT_EQ(got.lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LineReaderAccepts,
    ::testing::Values(
        AcceptedCase{"Plain", "SUMMARY:Milk\n", {{"SUMMARY", "", "Milk", 0, 13, false}}},
        AcceptedCase{"CrLfAndNoFinalLineEnd",
                     "UID:a\r\nSUMMARY:b",
                     {{"UID", "", "a", 0, 7, true}, {"SUMMARY", "", "b", 7, 16, false}}},
        AcceptedCase{"EmptyValueAndColonsInIt",
                     "X-A:\nURL:http://x:80/\n",
                     {{"X-A", "", "", 0, 5, false}, {"URL", "", "http://x:80/", 5, 22, false}}},
        AcceptedCase{
            "Parameters",
            "DUE;VALUE=DATE-TIME;TZID=\"A:B, C\";X=a,b:20240101T000000\n",
            {{"DUE", ";VALUE=DATE-TIME;TZID=\"A:B, C\";X=a,b", "20240101T000000", 0, 56, false}}},
        // A continuation starting with a space or a tab joins its line without that character;
        // the span covers every physical line.
        AcceptedCase{"Folded",
                     "SUMMARY:Buy\r\n  milk\r\n\tnow\r\nUID:x\r\n",
                     {{"SUMMARY", "", "Buy milknow", 0, 27, true}, {"UID", "", "x", 27, 34, true}}},
        AcceptedCase{"FoldedInsideTheName", "SUMM\n ARY:x\n", {{"SUMMARY", "", "x", 0, 12, false}}},
        AcceptedCase{"EmptyLinesAreSkipped", "\n\r\nUID:a\n\n", {{"UID", "", "a", 3, 9, false}}},
        AcceptedCase{"ByteOrderMark", "\xEF\xBB\xBFUID:a\n", {{"UID", "", "a", 3, 9, false}}},
        // Some task servers write names such as PERCENT_COMPLETE: an unknown property.
        AcceptedCase{"UnderscoreInAPropertyName",
                     "PERCENT_COMPLETE:50\n",
                     {{"PERCENT_COMPLETE", "", "50", 0, 20, false}}},
        AcceptedCase{"Nothing", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  std::string bytes;
  size_t readBefore;  // lines read before the malformed one
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class LineReaderRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(LineReaderRefuses, StopsAtTheMalformedLine) {
  const Lines got = readAll(GetParam().bytes);
  EXPECT_TRUE(got.failed);
  EXPECT_EQ(got.lines.size(), GetParam().readBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LineReaderRefuses,
    ::testing::Values(RefusedCase{"NoColon", "UID:a\nSUMMARY\n", 1},
                      RefusedCase{"EmptyName", ":value\n", 0},
                      RefusedCase{"BadNameCharacter", "SUM.MARY:x\n", 0},
                      RefusedCase{"UnderscoreInAParameterName", "DUE;X_A=1:20240101\n", 0},
                      RefusedCase{"ContinuationWithoutALine", " UID:a\n", 0},
                      RefusedCase{"ParameterWithoutValue", "DUE;TZID:20240101\n", 0},
                      RefusedCase{"ParameterWithoutName", "DUE;=x:20240101\n", 0},
                      RefusedCase{"UnclosedQuote", "DUE;TZID=\"Berlin:20240101\n", 0},
                      RefusedCase{"QuoteInsideAnUnquotedValue", "DUE;TZID=Ber\"lin\":1\n", 0},
                      RefusedCase{"QuoteAfterAQuotedValue", "DUE;TZID=\"a\"b:1\n", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParamValue, FirstValueOfTheNamedParameterWithoutQuotes) {
  const std::string params = ";value=DATE;TZID=\"A;B\",Other;X-Y=1";
  EXPECT_EQ(paramValue(params, "VALUE"), "DATE");
  EXPECT_EQ(paramValue(params, "TZID"), "A;B");
  EXPECT_EQ(paramValue(params, "X-Y"), "1");
  EXPECT_EQ(paramValue(params, "X"), std::nullopt);
  EXPECT_EQ(paramValue("", "VALUE"), std::nullopt);
}

TEST(UnescapeText, ResolvesTheTextEscapesOnly) {
  EXPECT_EQ(unescapeText(R"(a\, b\; c\\ d\nE\NF)"), "a, b; c\\ d\nE\nF");
  EXPECT_EQ(unescapeText(R"(keep \t and \:)"), R"(keep \t and \:)");
  EXPECT_EQ(unescapeText("trailing\\"), "trailing\\");
}

TEST(Names, CompareWithoutAsciiLetterCase) {
  EXPECT_TRUE(nameIs("vTodo", "VTODO"));
  EXPECT_FALSE(nameIs("VTODOS", "VTODO"));
  EXPECT_TRUE(sameName("x-Custom", "X-CUSTOM"));
  EXPECT_FALSE(sameName("\xC3\xA4", "\xC3\x84"));  // "ä" and "Ä": only ASCII folds
  EXPECT_TRUE(isName("X-1"));
  EXPECT_FALSE(isName(""));
  EXPECT_FALSE(isName("V TODO"));
}

}  // namespace
}  // namespace reminders::ical::testing
