#include "ical/content_lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace reminders::ical {
namespace {

// Classes of bytes, looked up once per byte: every line of every file goes through them.
constexpr uint8_t kNameChar = 1;          // letters, digits, '-'
constexpr uint8_t kParamStop = 2;         // ends an unquoted parameter value: '"', ';', ':', ','
constexpr uint8_t kPropertyNameChar = 4;  // a name's bytes and '_'

constexpr std::array<uint8_t, 256> kByteClasses = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] |= kNameChar;
  for (int c = 'a'; c <= 'z'; ++c) t[c] |= kNameChar;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kNameChar;
  t['-'] |= kNameChar;
  for (int c = 0; c < 256; ++c) {
    if (t[c] & kNameChar) t[c] |= kPropertyNameChar;
  }
  t['_'] |= kPropertyNameChar;
  for (const char c : {'"', ';', ':', ','}) t[static_cast<unsigned char>(c)] |= kParamStop;
  return t;
}();

bool isNameChar(char c) { return (kByteClasses[static_cast<unsigned char>(c)] & kNameChar) != 0; }
bool isParamStop(char c) { return (kByteClasses[static_cast<unsigned char>(c)] & kParamStop) != 0; }

// Some task servers write property names with '_' ("PERCENT_COMPLETE"); such a line is an
// unknown property to keep, not a reason to give up the whole file.
bool isPropertyNameChar(char c) {
  return (kByteClasses[static_cast<unsigned char>(c)] & kPropertyNameChar) != 0;
}

#if defined(__SSE2__)
// How many of the 16 bytes at `p` a property name's bytes start with (16 when all are).
size_t propertyNameBytes16(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Each range test moves its range to the bottom of the signed bytes and compares once.
  const __m128i lower = _mm_or_si128(x, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_cmplt_epi8(_mm_add_epi8(lower, _mm_set1_epi8(static_cast<char>(128 - 'a'))),
                     _mm_set1_epi8(static_cast<char>(-128 + 26)));
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(128 - '0'))),
                                       _mm_set1_epi8(static_cast<char>(-128 + 10)));
  const __m128i dash = _mm_cmpeq_epi8(x, _mm_set1_epi8('-'));
  const __m128i underscore = _mm_cmpeq_epi8(x, _mm_set1_epi8('_'));
  const __m128i name = _mm_or_si128(_mm_or_si128(letter, digit), _mm_or_si128(dash, underscore));
  const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(name)) & 0xFFFFu;
  return others == 0 ? 16 : static_cast<size_t>(__builtin_ctz(others));
}
#endif

// Checks the syntax of a logical line and splits it. Returns false when it is malformed.
// `terminated`: the byte just past `text` may be read and is no name byte (a line end, or the
// NUL after a std::string's bytes), so the name is scanned without a bound. `readable`: how many
// bytes from the start of `text` may be read (at least its size, and one more when terminated).
[[gnu::always_inline]] inline bool splitLine(std::string_view text, bool terminated,
                                             size_t readable, ContentLine& line) {
  size_t i = 0;
  const size_t n = text.size();
  bool scanned = false;
#if defined(__SSE2__)
  // A name ends at the first byte that is no name byte, at the latest at the line's end (a
  // terminated line's next byte is none): when 16 bytes may be read, one step finds it.
  if (terminated && readable >= 16) {
    i = propertyNameBytes16(text.data());
    if (i == 16) {
      while (isPropertyNameChar(text[i])) ++i;
    }
    scanned = true;
  }
#endif
  if (!scanned && terminated) {
    while (isPropertyNameChar(text[i])) ++i;
  } else if (!scanned) {
    while (i < n && isPropertyNameChar(text[i])) ++i;
  }
  if (i == 0) return false;
  // The offsets are within `text`: views without substr's bounds checks.
  line.name = std::string_view(text.data(), i);
  const size_t paramsBegin = i;
  while (i < n && text[i] == ';') {
    ++i;
    const size_t nameBegin = i;
    while (i < n && isNameChar(text[i])) ++i;
    if (i == nameBegin || i == n || text[i] != '=') return false;
    ++i;
    for (;;) {
      if (i < n && text[i] == '"') {
        const size_t close = text.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        i = close + 1;
      } else {
        while (i < n && !isParamStop(text[i])) ++i;
        if (i < n && text[i] == '"') return false;
      }
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
  }
  if (i == n || text[i] != ':') return false;
  line.params = std::string_view(text.data() + paramsBegin, i - paramsBegin);
  line.value = std::string_view(text.data() + i + 1, n - i - 1);
  return true;
}

}  // namespace

LineReader::LineReader(std::string_view bytes, std::string& scratch)
    : bytes_(bytes), scratch_(scratch) {
  if (bytes_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
}

namespace {

// The physical line at `at`: its content (without the line ending) and where the next one
// starts.
struct Physical {
  size_t contentEnd, nextStart;
  bool crlf;
};

inline Physical physicalLine(const char* data, size_t at, size_t n) {
  const void* nl = std::memchr(data + at, '\n', n - at);
  if (nl == nullptr) return {n, n, false};
  const size_t lf = static_cast<const char*>(nl) - data;
  const bool crlf = lf > at && data[lf - 1] == '\r';
  return {crlf ? lf - 1 : lf, lf + 1, crlf};
}

inline bool isContinuation(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool LineReader::next(ContentLine& line) {
  const size_t n = bytes_.size();
  const char* data = bytes_.data();
  while (pos_ < n) {
    const size_t begin = pos_;
    const Physical p = physicalLine(data, begin, n);
    if (p.contentEnd == begin) {
      pos_ = p.nextStart;
      continue;
    }
    if (isContinuation(data[begin])) {
      failed_ = true;  // a continuation with no line to continue
      return false;
    }
    const size_t after = p.nextStart;
    if (after < n && isContinuation(data[after])) return nextFolded(line, begin, p.contentEnd);
    pos_ = after;
    line.begin = begin;
    line.end = after;
    line.crlf = p.crlf;
    // Past a physical line's content comes its line end, unless it ends the bytes.
    if (!splitLine(std::string_view(data + begin, p.contentEnd - begin), p.contentEnd < n,
                   n - begin, line)) {
      failed_ = true;
      return false;
    }
    return true;
  }
  return false;
}

bool LineReader::nextFolded(ContentLine& line, size_t begin, size_t contentEnd) {
  const size_t n = bytes_.size();
  const char* data = bytes_.data();
  scratch_.assign(data + begin, contentEnd - begin);
  size_t after = physicalLine(data, begin, n).nextStart;
  bool crlf = false;
  while (after < n && isContinuation(data[after])) {
    const Physical p = physicalLine(data, after, n);
    scratch_.append(data + after + 1, p.contentEnd - after - 1);
    crlf = p.crlf;
    after = p.nextStart;
  }
  pos_ = after;
  line.begin = begin;
  line.end = after;
  line.crlf = crlf;
  // Past the unfolded text comes its NUL.
  if (!splitLine(scratch_, true, scratch_.size() + 1, line)) {
    failed_ = true;
    return false;
  }
  return true;
}

std::string foldedLine(std::string_view text, bool crlf) {
  constexpr size_t kFoldWidth = 75;
  const char* eol = crlf ? "\r\n" : "\n";
  const auto continuation = [&](size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  std::string out;
  size_t at = 0;
  size_t width = kFoldWidth;
  while (text.size() - at > width) {
    size_t cut = at + width;
    while (cut > at + 1 && continuation(cut)) --cut;
    out.append(text.substr(at, cut - at));
    out += eol;
    out += ' ';
    at = cut;
    width = kFoldWidth - 1;
  }
  out.append(text.substr(at));
  out += eol;
  return out;
}

bool isName(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isNameChar(c)) return false;
  }
  return true;
}

namespace {

// Calls visit(name, value) with the first value of each parameter of `params` (quotes removed),
// in order, until it returns true. `params` must come from a line the reader accepted, so an
// unquoted value holds none of '"', ':' (which ended the parameters) and ends at ';' or ','.
template <class Visit>
void visitParams(std::string_view params, Visit visit) {
  size_t i = 0;
  const size_t n = params.size();
  const char* p = params.data();
  while (i < n && p[i] == ';') {
    ++i;
    const size_t nameBegin = i;
    while (i < n && p[i] != '=') ++i;
    const std::string_view name(p + nameBegin, i - nameBegin);
    ++i;
    bool first = true;
    for (;;) {
      std::string_view value;
      if (i < n && p[i] == '"') {
        const size_t close = params.find('"', i + 1);
        value = std::string_view(p + i + 1, close - i - 1);
        i = close + 1;
      } else {
        const size_t start = i;
        while (i < n && !isParamStop(p[i])) ++i;
        value = std::string_view(p + start, i - start);
      }
      if (first && visit(name, value)) return;
      first = false;
      if (i < n && p[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
  }
}

}  // namespace

std::optional<std::string_view> paramValue(std::string_view params, std::string_view upperName) {
  std::optional<std::string_view> found;
  visitParams(params, [&](std::string_view name, std::string_view value) {
    if (!nameIs(name, upperName)) return false;
    found = value;
    return true;
  });
  return found;
}

ParamPair paramValues(std::string_view params, std::string_view upperA, std::string_view upperB) {
  ParamPair found;
  if (params.empty()) return found;
  visitParams(params, [&](std::string_view name, std::string_view value) {
    if (!found.a && nameIs(name, upperA)) found.a = value;
    if (!found.b && nameIs(name, upperB)) found.b = value;
    return found.a && found.b;
  });
  return found;
}

std::string unescapeText(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // The text between backslashes goes over in one piece.
  size_t at = 0;
  for (size_t slash; (slash = value.find('\\', at)) != std::string_view::npos;) {
    out.append(value.substr(at, slash - at));
    if (slash + 1 == value.size()) {
      at = slash;
      break;
    }
    const char e = value[slash + 1];
    if (e == 'n' || e == 'N') {
      out.push_back('\n');
      at = slash + 2;
    } else if (e == ',' || e == ';' || e == '\\') {
      out.push_back(e);
      at = slash + 2;
    } else {
      out.push_back('\\');
      at = slash + 1;
    }
  }
  out.append(value.substr(at));
  return out;
}

std::string applyEdits(std::string_view bytes, std::vector<ByteEdit> edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const ByteEdit& a, const ByteEdit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(bytes.size() + 256);
  size_t at = 0;
  for (const ByteEdit& e : edits) {
    out.append(bytes.substr(at, e.begin - at));
    out += e.text;
    at = std::max(at, e.end);
  }
  out.append(bytes.substr(at));
  return out;
}

}  // namespace reminders::ical
