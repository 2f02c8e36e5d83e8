#include "text/collation.h"

#include <gtest/gtest.h>

namespace reminders {
namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// Orders that every locale the helper is run in shares, the C locale included.
TEST(LocalizedComparison, IgnoresCaseKeepsAccentsAndPutsTheEmptyTextFirst) {
  for (const char* name : {"", "en_US", "en_US_POSIX", "de_DE", "fr_FR"}) {
    const LocalizedComparison order{icu::Locale(name)};
    const struct {
      std::u16string_view a, b;
      int expected;
    } cases[] = {
        {u"a", u"A", 0},       {u"Home", u"home", 0}, {u"a", u"B", -1},      {u"Home", u"work", -1},
        {u"work", u"Home", 1}, {u"e", u"\u00E9", -1}, {u"\u00E9", u"f", -1}, {u"\u00C9", u"e", 1},
        {u"", u"a", -1},       {u"", u"0", -1},       {u"", u"", 0},         {u"b", u"", 1},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(sign(order.compare(c.a, c.b)), c.expected)
          << name << ": " << std::string(c.a.begin(), c.a.end());
    }
  }
}

TEST(LocalizedComparison, FollowsTheLocaleAlphabet) {
  // Swedish puts "ö" after "z"; German sorts it with "o".
  EXPECT_GT(LocalizedComparison(icu::Locale("sv_SE")).compare(u"\u00F6", u"z"), 0);
  EXPECT_LT(LocalizedComparison(icu::Locale("de_DE")).compare(u"\u00F6", u"z"), 0);
}

}  // namespace
}  // namespace reminders
