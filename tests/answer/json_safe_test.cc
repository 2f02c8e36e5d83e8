#include "answer/json_safe.h"

#include <gtest/gtest.h>

namespace reminders {
namespace {

struct RepairCase {
  const char* name;
  Text in;
  Text out;
};

void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class JsonSafeTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(JsonSafeTest, RepairsUnpairedSurrogates) {
  const Text result = jsonSafe(GetParam().in);
  EXPECT_EQ(result, GetParam().out);
  EXPECT_EQ(result.size(), GetParam().in.size());
}

INSTANTIATE_TEST_SUITE_P(
    Units, JsonSafeTest,
    ::testing::Values(RepairCase{"Empty", u"", u""}, RepairCase{"Letters", u"abc", u"abc"},
                      RepairCase{"ReplacementKept", u"a\xFFFD", u"a\xFFFD"},
                      RepairCase{"Pair", u"x\xD83D\xDE00y", u"x\xD83D\xDE00y"},
                      RepairCase{"HighAlone", u"\xD83D", u"\xFFFD"},
                      RepairCase{"HighLast", u"a\xD83D", u"a\xFFFD"},
                      RepairCase{"LowFirst",
                                 u"\xDE00"
                                 u"a",
                                 u"\xFFFD"
                                 u"a"},
                      RepairCase{"HighThenPair", u"\xD83D\xD83D\xDE00", u"\xFFFD\xD83D\xDE00"},
                      RepairCase{"ReversedPair", u"\xDE00\xD83D", u"\xFFFD\xFFFD"},
                      RepairCase{"HighThenLetter",
                                 u"\xD83D"
                                 u"b",
                                 u"\xFFFD"
                                 u"b"},
                      RepairCase{"OnlyUnpaired", u"\xDC00\xDBFF\xDFFF\xDFFF\xD800",
                                 u"\xFFFD\xDBFF\xDFFF\xFFFD\xFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonSafe, NothingGivesTheEmptyText) { EXPECT_EQ(jsonSafe(std::nullopt), u""); }

TEST(JsonSafe, CleanTextIsTheSameBuffer) {
  Text in(200, u'a');
  in[100] = 0xD83D;
  in[101] = 0xDE00;
  const char16_t* before = in.data();
  const Text out = jsonSafe(std::move(in));
  EXPECT_EQ(out.data(), before);
}

TEST(JsonSafe, LongTextWithOneFaultNearItsEnd) {
  Text in(5000, u'q');
  in[4990] = 0xDC01;
  Text expected = in;
  expected[4990] = 0xFFFD;
  EXPECT_EQ(jsonSafe(in), expected);
}

}  // namespace
}  // namespace reminders
