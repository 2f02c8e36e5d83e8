// Repair of texts from the store before they go into an answer.
#pragma once

#include "text/text.h"

namespace reminders {

// Replaces every unpaired UTF-16 surrogate with U+FFFD and keeps every other unit, so the
// length is unchanged. A missing text gives the empty text. A text without unpaired
// surrogates is returned as it came (the same buffer when moved in): one pass, no allocation.
Text jsonSafe(OptText text);

}  // namespace reminders
