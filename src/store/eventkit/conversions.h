// Conversions between the seam's value types and the framework's objects. Objective-C++ only.
//
// Each function that makes an object returns it autoreleased: call it inside a pool. None of them
// raises for any input of the seam's types.
#pragma once

#import <Foundation/Foundation.h>

#include <optional>

#include "store/types.h"

namespace reminders::eventkit {

// The same UTF-16 code units, unpaired surrogates included.
NSString* nsString(const Text& text);
// The string's UTF-16 code units exactly; nil gives no text.
OptText optText(NSString* string);

// Microseconds become seconds since 1970, the nearest double. A date holds its seconds in one
// double, so the way back gives the same microsecond for dates from about 1750 to 2220; beyond
// them a double's step is wider than half a microsecond.
NSDate* nsDate(Instant instant);
// Seconds since 1970 rounded to the nearest microsecond, halves away from zero; nil, or an
// interval that is not finite or does not fit, gives no instant.
std::optional<Instant> instant(NSDate* date);

// Undefined fields stay undefined; the time zone by its name; the calendar is the Gregorian
// one when the components name it or name none (the only calendar reminders accept), else the
// calendar with that identifier. A time-zone or calendar name the system does not know is left
// out.
NSDateComponents* nsComponents(const DateComponents& components);
// Undefined fields read kUndefinedComponent; the time zone and calendar as their names.
DateComponents components(NSDateComponents* components);

// nil gives no error; an error whose description is nil keeps it absent, an empty one empty.
std::optional<StoreError> storeError(NSError* error);

}  // namespace reminders::eventkit
