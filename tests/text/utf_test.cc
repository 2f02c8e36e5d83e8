#include "text/utf.h"

#include <gtest/gtest.h>

namespace reminders {
namespace {

TEST(DecodeUtf8, AcceptsWellFormedText) {
  EXPECT_EQ(decodeUtf8(""), Text());
  EXPECT_EQ(decodeUtf8("a\xC3\xA9\xE3\x80\x80\xF0\x9F\x98\x80"), Text(u"a\u00E9\u3000\U0001F600"));
  EXPECT_EQ(decodeUtf8(std::string_view("a\0b", 3)), Text(u"a\0b", 3));
  EXPECT_EQ(decodeUtf8("\xF4\x8F\xBF\xBF\xEF\xBF\xBF"), Text(u"\U0010FFFF\uFFFF"));
}

TEST(DecodeUtf8, RefusesMalformedBytes) {
  for (const char* bad : {"\x80", "\xC3", "\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "a\xFF"}) {
    EXPECT_FALSE(decodeUtf8(bad).has_value()) << bad;
  }
}

struct LenientCase {
  const char* name;
  std::string_view bytes;
  Text text;
};

void PrintTo(const LenientCase& c, std::ostream* os) { *os << c.name; }

class DecodeUtf8LenientTest : public ::testing::TestWithParam<LenientCase> {};

TEST_P(DecodeUtf8LenientTest, GivesOneReplacementForEachByteThatStartsNoCharacter) {
  EXPECT_EQ(decodeUtf8Lenient(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeUtf8LenientTest,
    ::testing::Values(LenientCase{"Empty", "", u""},
                      LenientCase{"WellFormed", "a\xC3\xA9\xF0\x9F\x98\x80", u"a\u00E9\U0001F600"},
                      LenientCase{"StrayBytes",
                                  "a\xFF\xC3"
                                  "b",
                                  u"a\uFFFD\uFFFDb"},
                      // A character cut short gives one U+FFFD per byte, not one for the piece.
                      LenientCase{"CutShort",
                                  "\xF0\x9F\x98"
                                  "x",
                                  u"\uFFFD\uFFFD\uFFFDx"},
                      LenientCase{"CutAtEnd", "x\xE2\x82", u"x\uFFFD\uFFFD"},
                      LenientCase{"Overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      LenientCase{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      LenientCase{"AboveUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      LenientCase{"GoodAfterBad", "\x80\xE2\x82\xAC", u"\uFFFD\u20AC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeUtf8, RoundTripsAndRefusesLoneSurrogates) {
  const Text t = u"x\u00E9\U0001F600";
  EXPECT_EQ(decodeUtf8(*encodeUtf8(t)), t);
  EXPECT_FALSE(encodeUtf8(u"a\xD800").has_value());
  EXPECT_EQ(encodeUtf8Lossless(u"a\xD800"), "a\xED\xA0\x80");
}

}  // namespace
}  // namespace reminders
