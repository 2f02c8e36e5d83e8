// Instants in the internet date-time form of ISO 8601 (RFC 3339).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "time/instant.h"

namespace reminders {

// The two shapes of an internet date-time the helper reads. Both are
// YYYY-MM-DDTHH:MM:SS followed by a time-zone designator, "Z" or an offset ±HH:MM; the first
// has a point and at least one fraction digit between the seconds and the designator, the second
// has nothing there.
enum class InternetDateTime { kWithFraction, kWholeSeconds };

// Reads `text` as exactly the given shape, or gives nothing. Strict: upper-case "T" and "Z"
// only, no white space, a four-digit year or the expanded year formatInternetDateTimeUtc writes
// outside 0000-9999 (a sign and four to six digits: "-0001", "+10000"), a real day of the proleptic
// Gregorian calendar, hours 0-23, minutes and seconds 0-59 (a leap second 60 is refused, since an
// instant cannot name it), offsets up to ±23:59. Fraction digits beyond the sixth are read but
// dropped, which keeps the instant at the microsecond at or before the one written.
std::optional<Instant> parseInternetDateTime(std::u16string_view text, InternetDateTime shape);

// The instant in UTC as YYYY-MM-DDTHH:MM:SS.mmmZ: exactly three fraction digits, cut toward the
// past (the millisecond that holds the instant), so the text never names a later instant than
// the one given and reads back with parseInternetDateTime. Years outside 0000-9999 are written
// with a sign and all their digits, at least four (ISO 8601's expanded years).
std::string formatInternetDateTimeUtc(Instant instant);

// Appends `value` (not negative) in decimal, with zeros in front to `width` digits: the fields
// of the dates the answers write, by the hundred thousand, without a trip through printf.
void appendZeroPadded(std::string& out, int64_t value, int width);

}  // namespace reminders
