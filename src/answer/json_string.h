// JSON strings written straight into an answer's bytes, without a JSON value per text.
//
// Each function appends the string with its quotes in exactly the bytes the JSON library's
// compact dump gives for the text's UTF-8: '"' and '\' escaped, \b \t \n \f \r for those
// controls, \u00xx (lower-case hex) for the other controls below U+0020, everything else
// (DEL, U+2028 and U+2029 among it) as its UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace reminders {

// Appends `text`. Returns false, having appended part of it, when the text holds an unpaired
// surrogate: the JSON library refuses such a text, and so does this.
bool appendJsonString(std::string& out, std::u16string_view text);

// Appends `text` with each unpaired surrogate written as U+FFFD, as jsonSafe repairs it.
void appendRepairedJsonString(std::string& out, std::u16string_view text);

// Appends the string that UTF-8 bytes stand for when each byte that starts no valid UTF-8
// sequence (strict: no overlong forms, no surrogates, nothing above U+10FFFF) reads as U+FFFD:
// the text decodeUtf8Lenient gives, without making it.
void appendLenientJsonString(std::string& out, std::string_view utf8);

// The same without the quotes, for a string written in pieces.
void appendLenientJsonContent(std::string& out, std::string_view utf8);

}  // namespace reminders
