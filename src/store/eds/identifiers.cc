#include "store/eds/identifiers.h"

namespace reminders::eds {
namespace {

// The length of the well-formed UTF-8 sequence at `s[i]` of a character that needs no escape,
// or 0 when the byte there is to be escaped.
size_t plainLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return (c <= 0x20 || c == 0x7F || c == '%' || c == '/') ? 0 : 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no encoded surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  // C1 control characters (U+0080..U+009F) are escaped too.
  if (c == 0xC2 && b(i + 1) <= 0x9F) return 0;
  return n;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string encodeUid(std::string_view uid) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(uid.size());
  for (size_t i = 0; i < uid.size();) {
    const size_t n = plainLength(uid, i);
    if (n > 0) {
      out.append(uid.substr(i, n));
      i += n;
      continue;
    }
    const auto c = static_cast<unsigned char>(uid[i]);
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
    ++i;
  }
  return out;
}

}  // namespace

std::string taskIdentifier(std::string_view listUid, std::string_view taskUid) {
  std::string id(listUid);
  id += '/';
  id += encodeUid(taskUid);
  return id;
}

std::optional<TaskId> parseTaskIdentifier(std::string_view identifier) {
  const size_t slash = identifier.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  TaskId id{std::string(identifier.substr(0, slash)), {}};
  const std::string_view encoded = identifier.substr(slash + 1);
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      id.taskUid += encoded[i];
      continue;
    }
    if (i + 2 >= encoded.size()) return std::nullopt;
    const int hi = hexValue(encoded[i + 1]), lo = hexValue(encoded[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.taskUid += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // One spelling per task: what decodes must encode back to the same text.
  if (encodeUid(id.taskUid) != encoded) return std::nullopt;
  return id;
}

}  // namespace reminders::eds
