// The adapter's conversions between the seam's values and Foundation's objects.
#include "store/eventkit/conversions.h"

#include <gtest/gtest.h>

// An error that gives no description at all.
@interface UndescribedError : NSError
@end
@implementation UndescribedError
- (NSString*)localizedDescription {
  return nil;
}
@end

namespace reminders::eventkit {
namespace {

using std::chrono::microseconds;

std::vector<unichar> unitsOf(NSString* s) {
  std::vector<unichar> units;
  for (NSUInteger i = 0; i < [s length]; ++i) units.push_back([s characterAtIndex:i]);
  return units;
}

TEST(TextConversion, KeepsEveryCodeUnitBothWays) {
  const Text cases[] = {
      u"",
      u"Einkäufe",
      u"\U0001F600 paired",
      Text(u"a") + char16_t(0xD800) + u"b",                   // lone high surrogate inside
      Text(u"end") + char16_t(0xDC01),                        // lone low surrogate at the end
      Text(1, char16_t(0xDBFF)) + Text(1, char16_t(0xD800)),  // two high surrogates
      Text(u"nul\0inside", 10),
  };
  for (const Text& text : cases) {
    @autoreleasepool {
      NSString* ns = nsString(text);
      ASSERT_NE(ns, nil);
      EXPECT_EQ(unitsOf(ns), std::vector<unichar>(text.begin(), text.end()));
      EXPECT_EQ(optText(ns), text);
    }
  }
}

TEST(TextConversion, NilIsNoText) { EXPECT_EQ(optText(nil), std::nullopt); }

TEST(InstantConversion, RoundTripsMicroseconds) {
  const int64_t cases[] = {0,
                           1,
                           -1,
                           1710059700123456,   // 2024-03-10, with microseconds
                           -2208988800000001,  // before 1900
                           7258118399999999,   // 2199-12-31T23:59:59.999999Z
                           978307200000000};   // the platform's reference date
  for (const int64_t us : cases) {
    @autoreleasepool {
      EXPECT_EQ(instant(nsDate(Instant(microseconds(us)))), Instant(microseconds(us))) << us;
    }
  }
}

TEST(InstantConversion, RoundsToTheNearestMicrosecond) {
  struct Case {
    double seconds;
    int64_t us;
  };
  const Case cases[] = {{1.0000004, 1000000},
                        {1.0000006, 1000001},
                        {-1.0000006, -1000001},
                        {0.0000015, 2},
                        {-0.0000015, -2}};
  for (const auto& c : cases) {
    @autoreleasepool {
      EXPECT_EQ(instant([NSDate dateWithTimeIntervalSince1970:c.seconds]),
                Instant(microseconds(c.us)))
          << c.seconds;
    }
  }
}

TEST(InstantConversion, NoDateOrOneThatDoesNotFitIsNoInstant) {
  EXPECT_EQ(instant(nil), std::nullopt);
  @autoreleasepool {
    EXPECT_EQ(instant([NSDate dateWithTimeIntervalSince1970:1e300]), std::nullopt);
  }
}

TEST(ComponentConversion, UndefinedFieldsStayUndefined) {
  @autoreleasepool {
    NSDateComponents* ns = nsComponents(DateComponents{});
    EXPECT_EQ([ns year], NSDateComponentUndefined);
    EXPECT_EQ([ns month], NSDateComponentUndefined);
    EXPECT_EQ([ns day], NSDateComponentUndefined);
    EXPECT_EQ([ns hour], NSDateComponentUndefined);
    EXPECT_EQ([ns minute], NSDateComponentUndefined);
    EXPECT_EQ([ns second], NSDateComponentUndefined);
    EXPECT_EQ([ns timeZone], nil);

    const DateComponents back = components([[NSDateComponents new] autorelease]);
    EXPECT_EQ(back, DateComponents{});
  }
}

TEST(ComponentConversion, FieldsZoneAndCalendarBothWays) {
  DateComponents c;
  c.year = 2024;
  c.month = 3;
  c.day = 10;
  c.hour = 9;
  c.minute = 30;
  c.second = 0;
  c.timeZone = "Europe/Berlin";
  c.calendar = kGregorianCalendar;
  @autoreleasepool {
    NSDateComponents* ns = nsComponents(c);
    EXPECT_EQ([ns year], 2024);
    EXPECT_EQ([ns minute], 30);
    EXPECT_EQ([ns second], 0);
    EXPECT_TRUE([[[ns timeZone] name] isEqual:@"Europe/Berlin"]);
    EXPECT_TRUE([[[ns calendar] calendarIdentifier] isEqual:NSCalendarIdentifierGregorian]);
    EXPECT_EQ(components(ns), c);
  }
}

TEST(ComponentConversion, ComponentsWithoutCalendarGetTheGregorianOne) {
  DateComponents day;
  day.year = 987;
  day.month = 12;
  day.day = 1;
  @autoreleasepool {
    NSDateComponents* ns = nsComponents(day);
    EXPECT_TRUE([[[ns calendar] calendarIdentifier] isEqual:NSCalendarIdentifierGregorian]);
    EXPECT_EQ([ns hour], NSDateComponentUndefined);
    EXPECT_EQ([ns timeZone], nil);
  }
}

TEST(ComponentConversion, UnknownZoneNameIsLeftOut) {
  DateComponents c;
  c.timeZone = "Nowhere/Atlantis";
  @autoreleasepool {
    EXPECT_EQ([nsComponents(c) timeZone], nil);
  }
}

TEST(ErrorConversion, AbsentAndEmptyDescriptionsStayApart) {
  @autoreleasepool {
    EXPECT_EQ(storeError(nil), std::nullopt);

    const auto undescribed =
        storeError([[[UndescribedError alloc] initWithDomain:@"D" code:1
                                                    userInfo:nil] autorelease]);
    ASSERT_TRUE(undescribed.has_value());
    EXPECT_EQ(undescribed->localizedDescription, std::nullopt);

    NSDictionary* empty = [NSDictionary dictionaryWithObject:@"" forKey:NSLocalizedDescriptionKey];
    const auto blank = storeError([NSError errorWithDomain:@"D" code:1 userInfo:empty]);
    ASSERT_TRUE(blank.has_value());
    EXPECT_EQ(blank->localizedDescription, Text());

    const Text described = Text(u"Disk full ") + char16_t(0xD83D);
    NSDictionary* info = [NSDictionary dictionaryWithObject:nsString(described)
                                                     forKey:NSLocalizedDescriptionKey];
    const auto full = storeError([NSError errorWithDomain:@"D" code:1 userInfo:info]);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->localizedDescription, described);
  }
}

}  // namespace
}  // namespace reminders::eventkit
