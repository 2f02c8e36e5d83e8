// The white-space set used when trimming identifiers typed by the host.
#pragma once

#include "text/text.h"

namespace reminders {

// True for the space separators (Unicode general category Zs, U+0020 and U+00A0 among them) and
// the tab U+0009. Line feed, carriage return and the other line breaks are not white space here.
bool isWhiteSpace(char16_t unit);

// The text without the white-space units at its start and its end; the units in between are kept
// as they are. Every space separator lies in the Basic Multilingual Plane, so testing single
// UTF-16 units is exact.
Text trimWhiteSpace(const Text& text);

}  // namespace reminders
