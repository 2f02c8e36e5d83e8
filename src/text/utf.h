// Conversions between UTF-8 bytes and UTF-16 texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace reminders {

// Decodes strict UTF-8 (no overlong forms, no encoded surrogates, nothing above U+10FFFF).
// Returns no text when the bytes are not valid UTF-8.
std::optional<Text> decodeUtf8(std::string_view bytes);

// Decodes UTF-8 that may be damaged, as texts read from files are: each byte that does not start
// a well-formed character (strict as above) becomes one U+FFFD, so one bad byte in a title does
// not hide the rest of it.
Text decodeUtf8Lenient(std::string_view bytes);

// Appends the UTF-8 bytes of the code point `cp` (at most U+10FFFF; a surrogate is written as
// its own three bytes).
void appendUtf8CodePoint(std::string& out, char32_t cp);

// Encodes a text as UTF-8. An unpaired surrogate is written as its own three-byte sequence
// (0xED 0xA0..0xBF ...), which is not valid UTF-8: a strict consumer such as the JSON writer
// refuses it, so a faulty text is reported instead of silently altered.
std::string encodeUtf8Lossless(const Text& text);

// Encodes a text as UTF-8; returns nothing when it holds an unpaired surrogate.
std::optional<std::string> encodeUtf8(const Text& text);

// UTF-16 text of an ASCII or UTF-8 literal of the helper's own.
Text utf16(std::string_view utf8);

}  // namespace reminders
