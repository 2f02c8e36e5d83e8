// The store's UTF-8 names and texts as the seam's UTF-16 texts.
#pragma once

#include <string_view>

#include "store/types.h"

namespace reminders::vdir {

// Valid UTF-8 as a text.
Text utf8Text(std::string_view utf8);

// A text decoded from the UTF-8 of a file; bytes that are not UTF-8 become U+FFFD, so one bad
// byte in a title does not hide the reminder.
Text lenientText(std::string_view bytes);

// Appends valid UTF-8, decoded, to a text.
void appendUtf8(Text& out, std::string_view utf8);

}  // namespace reminders::vdir
