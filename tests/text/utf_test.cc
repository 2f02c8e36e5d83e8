#include "text/utf.h"

#include <gtest/gtest.h>

namespace reminders {
namespace {

TEST(DecodeUtf8, AcceptsWellFormedText) {
  EXPECT_EQ(decodeUtf8(""), Text());
  EXPECT_EQ(decodeUtf8("a\xC3\xA9\xE3\x80\x80\xF0\x9F\x98\x80"), Text(u"a\u00E9\u3000\U0001F600"));
}

TEST(DecodeUtf8, RefusesMalformedBytes) {
  for (const char* bad : {"\x80", "\xC3", "\xC3\x28", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "a\xFF"}) {
    EXPECT_FALSE(decodeUtf8(bad).has_value()) << bad;
  }
}

TEST(EncodeUtf8, RoundTripsAndRefusesLoneSurrogates) {
  const Text t = u"x\u00E9\U0001F600";
  EXPECT_EQ(decodeUtf8(*encodeUtf8(t)), t);
  EXPECT_FALSE(encodeUtf8(u"a\xD800").has_value());
  EXPECT_EQ(encodeUtf8Lossless(u"a\xD800"), "a\xED\xA0\x80");
}

}  // namespace
}  // namespace reminders
