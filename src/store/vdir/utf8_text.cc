#include "store/vdir/utf8_text.h"

#include <algorithm>

#include "text/utf.h"

namespace reminders::vdir {

Text lenientText(std::string_view bytes) {
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return Text(bytes.begin(), bytes.end());
  }
  return decodeUtf8Lenient(bytes);
}

// Identifiers and titles are mostly ASCII, which needs no decoding.
void appendUtf8(Text& out, std::string_view utf8) {
  for (const char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out += decodeUtf8(utf8).value_or(Text());
      return;
    }
  }
  out.append(utf8.begin(), utf8.end());
}

Text utf8Text(std::string_view utf8) {
  Text out;
  appendUtf8(out, utf8);
  return out;
}

}  // namespace reminders::vdir
