// Zones as ICU holds them: the helper's zone rules rendered as an ICU zone, for ICU's calendars
// and its VTIMEZONE writer, and an ICU zone read back into rules.
#pragma once

#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "time/zone_rules.h"

U_NAMESPACE_BEGIN
class BasicTimeZone;
U_NAMESPACE_END

namespace reminders {

// UTF-8 text as ICU's string.
icu::UnicodeString icuString(std::string_view utf8);

// Seconds since 1970 UTC as ICU's milliseconds.
inline UDate icuMillis(int64_t seconds) { return static_cast<UDate>(seconds) * 1000.0; }

// An ICU zone known by `id` with the offsets of `rules`: every change spelled out up to where
// ICU's yearly rules can say the same as the POSIX rule that follows the last transition, then
// those yearly rules; when they cannot, the changes up to 2100, after which the last period
// holds. Null when ICU refuses the rules.
std::unique_ptr<icu::BasicTimeZone> icuZoneFor(const std::string& id, const ZoneRules& rules);

// The rules of a zone that only ICU knows: its transitions up to 2200, after which its last
// period holds.
ZoneRules rulesOf(const icu::BasicTimeZone& zone);

}  // namespace reminders
