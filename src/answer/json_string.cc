#include "answer/json_string.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "text/utf.h"

namespace reminders {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What a byte below 0x80 becomes inside a JSON string: 0 when it stays as it is, else the
// character after the backslash ('u' for the \u00xx form).
constexpr std::array<char, 128> kEscapes = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

void appendEscaped(std::string& out, unsigned char c) {
  const char e = kEscapes[c];
  out.push_back('\\');
  out.push_back(e);
  if (e == 'u') {
    out.append("00");
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
}

// Appends the ASCII bytes from `begin` on that need no escape, in one piece; returns where it
// stopped (the end, a byte to escape or a non-ASCII unit).
template <class Unit>
const Unit* appendPlainRun(std::string& out, const Unit* begin, const Unit* end) {
  const Unit* p = begin;
  if constexpr (sizeof(Unit) == 1) {
    // Eight bytes at a time while none of them is a control byte, '"', '\\' or above 0x7F
    // (each test below sets a byte's high bit where that byte is one of them).
    constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
    while (end - p >= 8) {
      uint64_t x;
      std::memcpy(&x, p, 8);
      const uint64_t quote = x ^ (kOnes * '"'), slash = x ^ (kOnes * '\\');
      const uint64_t stop = (x | ((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) |
                             ((slash - kOnes) & ~slash)) &
                            kHigh;
      if (stop != 0) break;
      p += 8;
    }
  }
  while (p != end && static_cast<uint32_t>(*p) < 0x80 && kEscapes[static_cast<uint32_t>(*p)] == 0) {
    ++p;
  }
  if constexpr (sizeof(Unit) == 1) {
    out.append(begin, p);
  } else {
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(p - begin));
    char* dst = out.data() + at;
    for (const Unit* q = begin; q != p; ++q) *dst++ = static_cast<char>(*q);
  }
  return p;
}

// What the UTF-16 walk does with a lone surrogate.
enum class LoneSurrogate { kRefuse, kRepair };

// The UTF-16 walk of both public forms: a lone surrogate is refused (returns false) or written
// as U+FFFD.
bool appendUtf16(std::string& out, std::u16string_view text, LoneSurrogate lone) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  while (p != end) {
    p = appendPlainRun(out, p, end);
    if (p == end) break;
    const char16_t u = *p++;
    if (u < 0x80) {
      appendEscaped(out, static_cast<unsigned char>(u));
      continue;
    }
    if ((u & 0xFC00) == 0xD800 && p != end && (*p & 0xFC00) == 0xDC00) {
      appendUtf8CodePoint(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (*p++ - 0xDC00));
      continue;
    }
    if ((u & 0xF800) == 0xD800) {
      if (lone == LoneSurrogate::kRefuse) return false;
      appendUtf8CodePoint(out, 0xFFFD);
      continue;
    }
    appendUtf8CodePoint(out, u);
  }
  out.push_back('"');
  return true;
}

// The length of the valid UTF-8 sequence at `p` (strict), or 0 when none starts there.
size_t sequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char b0 = p[0];
  size_t extra;
  char32_t cp, minimum;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (static_cast<size_t>(end - p) <= extra) return 0;
  for (size_t k = 1; k <= extra; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return extra + 1;
}

}  // namespace

bool appendJsonString(std::string& out, std::u16string_view text) {
  return appendUtf16(out, text, LoneSurrogate::kRefuse);
}

void appendRepairedJsonString(std::string& out, std::u16string_view text) {
  appendUtf16(out, text, LoneSurrogate::kRepair);
}

void appendLenientJsonString(std::string& out, std::string_view utf8) {
  out.reserve(out.size() + utf8.size() + 2);
  out.push_back('"');
  appendLenientJsonContent(out, utf8);
  out.push_back('"');
}

void appendLenientJsonContent(std::string& out, std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  while (p != end) {
    p = appendPlainRun(out, p, end);
    if (p == end) break;
    if (*p < 0x80) {
      appendEscaped(out, *p++);
      continue;
    }
    const size_t length = sequenceLength(p, end);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), length);
    p += length;
  }
}

}  // namespace reminders
