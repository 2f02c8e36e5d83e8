#include "text/utf.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace reminders {

std::optional<Text> decodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return Text();
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  // UTF-8 never takes fewer bytes than UTF-16 takes code units, so one pass into a buffer of the
  // byte count suffices.
  Text out(bytes.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

Text decodeUtf8Lenient(std::string_view bytes) {
  if (auto strict = decodeUtf8(bytes)) return std::move(*strict);
  // ICU's substitution (u_strFromUTF8WithSub) gives one U+FFFD for each maximal ill-formed
  // subpart, so a character cut short ("\xE2\x82") becomes one U+FFFD; texts have always shown
  // one U+FFFD for each byte that does not start a character, and stay that way.
  Text out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    bool decoded = false;
    for (size_t n = std::min<size_t>(4, bytes.size() - i); n >= 1 && !decoded; --n) {
      if (auto piece = decodeUtf8(bytes.substr(i, n))) {
        out += *piece;
        i += n;
        decoded = true;
      }
    }
    if (!decoded) {
      out.push_back(u'\uFFFD');
      ++i;
    }
  }
  return out;
}

void appendUtf8CodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Walks the text; `onLone` is told of each unpaired surrogate and returns false to stop.
template <class OnLone>
bool encodeInto(const Text& text, std::string& out, OnLone onLone) {
  out.reserve(out.size() + text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    if ((u & 0xFC00) == 0xD800 && i + 1 < n && (text[i + 1] & 0xFC00) == 0xDC00) {
      appendUtf8CodePoint(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
      continue;
    }
    if ((u & 0xF800) == 0xD800 && !onLone()) return false;
    appendUtf8CodePoint(out, u);
  }
  return true;
}

}  // namespace

std::string encodeUtf8Lossless(const Text& text) {
  std::string out;
  encodeInto(text, out, [] { return true; });
  return out;
}

std::optional<std::string> encodeUtf8(const Text& text) {
  std::string out;
  if (!encodeInto(text, out, [] { return false; })) return std::nullopt;
  return out;
}

Text utf16(std::string_view utf8) { return decodeUtf8(utf8).value_or(Text()); }

}  // namespace reminders
