// What a VTIMEZONE text holds, found before ICU's reader is given it (see zoneFromVtimezone):
// that reader takes some texts for what they are not, and fails on others without saying so.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace reminders {

// Whether the text has a STANDARD or DAYLIGHT observance (names in any letter case): ICU reads a
// VTIMEZONE without one as UTC, where the text says nothing at all.
bool vtimezoneHasObservance(std::string_view text);

// Whether ICU's VTIMEZONE reader gives up on this text without saying so: it then hands out a
// VTimeZone with no rules behind it, whose first offset question dereferences nothing. It does
// so for an observance without DTSTART, TZOFFSETFROM or TZOFFSETTO (with a parameter the reader
// does not know the property either), a STANDARD or DAYLIGHT before the TZID, another component
// inside, RDATE beside RRULE, and no observance it recognises (it compares names in upper case
// only). False for every other text, ICU's reader reporting its other faults itself.
bool icuFailsSilentlyOn(std::string_view text);

// The text's one offset, when all its TZOFFSETTO lines give the same one (+HHMM or +HHMMSS);
// nothing when they differ, when one is malformed, or when there is none.
std::optional<int64_t> vtimezoneSingleOffset(std::string_view text);

}  // namespace reminders
