#include "text/white_space.h"

#include <gtest/gtest.h>

namespace reminders {
namespace {

TEST(TrimWhiteSpace, StripsSpaceSeparatorsAndTabsAtBothEndsOnly) {
  const struct {
    Text in, out;
  } cases[] = {
      {u"", u""},
      {u"A", u"A"},
      {u" \t\u00A0A B\u3000\u2009\u202F", u"A B"},
      {u"\u1680\u205F\u200AA", u"A"},
      {u" \t ", u""},
      // Line breaks, the zero-width space and the byte-order mark are not white space here.
      {u"\nA\r", u"\nA\r"},
      {u" A\n ", u"A\n"},
      {u"\u2028A\u200B\uFEFF", u"\u2028A\u200B\uFEFF"},
      {u"\u0085A\u000B\u000C", u"\u0085A\u000B\u000C"},
      // A lone surrogate is an ordinary unit.
      {u" \xD800 ", u"\xD800"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimWhiteSpace(c.in), c.out);
}

}  // namespace
}  // namespace reminders
