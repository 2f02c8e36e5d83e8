#include "store/eventkit/conversions.h"

#include <cmath>
#include <string>

namespace reminders::eventkit {
namespace {

// NSDateComponentUndefined and the seam's marker are both the largest integer of their type;
// the mapping is spelled out so that neither side depends on the other's value.
NSInteger nsField(int64_t field) {
  return isDefined(field) ? static_cast<NSInteger>(field) : NSDateComponentUndefined;
}

int64_t field(NSInteger nsField) {
  return nsField == NSDateComponentUndefined ? kUndefinedComponent : static_cast<int64_t>(nsField);
}

std::optional<std::string> name(NSString* string) {
  if (string == nil) return std::nullopt;
  const char* utf8 = [string UTF8String];
  if (utf8 == nullptr) return std::nullopt;
  return std::string(utf8);
}

}  // namespace

NSString* nsString(const Text& text) {
  const auto* units = reinterpret_cast<const unichar*>(text.data());
  NSString* string = [NSString stringWithCharacters:units length:text.size()];
  if (string != nil) return string;
  // Some Foundations refuse an unpaired surrogate in the initializer; a %C format inserts each
  // code unit as it is, which keeps the text exactly.
  NSMutableString* built = [NSMutableString stringWithCapacity:text.size()];
  for (const char16_t unit : text) [built appendFormat:@"%C", static_cast<unichar>(unit)];
  return built;
}

OptText optText(NSString* string) {
  if (string == nil) return std::nullopt;
  Text text(static_cast<size_t>([string length]), u'\0');
  if (!text.empty()) {
    [string getCharacters:reinterpret_cast<unichar*>(text.data())
                    range:NSMakeRange(0, [string length])];
  }
  return text;
}

NSDate* nsDate(Instant instant) {
  const double seconds = static_cast<double>(instant.time_since_epoch().count()) / 1e6;
  return [NSDate dateWithTimeIntervalSince1970:seconds];
}

std::optional<Instant> instant(NSDate* date) {
  if (date == nil) return std::nullopt;
  const double micros = [date timeIntervalSince1970] * 1e6;
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(micros) || micros >= kLimit || micros <= -kLimit) return std::nullopt;
  return Instant(std::chrono::microseconds(std::llround(micros)));
}

NSDateComponents* nsComponents(const DateComponents& c) {
  NSDateComponents* ns = [[[NSDateComponents alloc] init] autorelease];
  [ns setYear:nsField(c.year)];
  [ns setMonth:nsField(c.month)];
  [ns setDay:nsField(c.day)];
  [ns setHour:nsField(c.hour)];
  [ns setMinute:nsField(c.minute)];
  [ns setSecond:nsField(c.second)];
  if (c.timeZone) {
    NSTimeZone* zone =
        [NSTimeZone timeZoneWithName:[NSString stringWithUTF8String:c.timeZone->c_str()]];
    if (zone != nil) [ns setTimeZone:zone];
  }
  NSString* calendarId = (!c.calendar || *c.calendar == kGregorianCalendar)
                             ? NSCalendarIdentifierGregorian
                             : [NSString stringWithUTF8String:c.calendar->c_str()];
  NSCalendar* calendar = [[[NSCalendar alloc] initWithCalendarIdentifier:calendarId] autorelease];
  if (calendar != nil) [ns setCalendar:calendar];
  return ns;
}

DateComponents components(NSDateComponents* ns) {
  DateComponents c;
  c.year = field([ns year]);
  c.month = field([ns month]);
  c.day = field([ns day]);
  c.hour = field([ns hour]);
  c.minute = field([ns minute]);
  c.second = field([ns second]);
  c.timeZone = name([[ns timeZone] name]);
  c.calendar = name([[ns calendar] calendarIdentifier]);
  return c;
}

std::optional<StoreError> storeError(NSError* error) {
  if (error == nil) return std::nullopt;
  return StoreError{optText([error localizedDescription])};
}

}  // namespace reminders::eventkit
