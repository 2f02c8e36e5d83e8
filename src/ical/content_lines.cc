#include "ical/content_lines.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

// Checks the syntax of a logical line and splits it. Returns false when it is malformed.
// `terminated`: the byte just past `text` may be read and is no name byte (a line end, or the
// NUL after a std::string's bytes), so the name is scanned without a bound.
bool splitLine(std::string_view text, bool terminated, ContentLine& line) {
  size_t i = 0;
  const size_t n = text.size();
  if (terminated) {
    while (isPropertyNameChar(text[i])) ++i;
  } else {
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

bool LineReader::next(ContentLine& line) {
  const size_t n = bytes_.size();
  const char* data = bytes_.data();
  // Finds the physical line at `at`: its content (without the line ending) and where the next
  // one starts.
  auto physical = [&](size_t at, size_t& contentEnd, size_t& nextStart, bool& crlf) {
    const void* nl = std::memchr(data + at, '\n', n - at);
    if (nl == nullptr) {
      contentEnd = n;
      nextStart = n;
      crlf = false;
      return;
    }
    const size_t lf = static_cast<const char*>(nl) - data;
    nextStart = lf + 1;
    crlf = lf > at && data[lf - 1] == '\r';
    contentEnd = crlf ? lf - 1 : lf;
  };

  while (pos_ < n) {
    const size_t begin = pos_;
    size_t contentEnd, nextStart;
    bool crlf;
    physical(begin, contentEnd, nextStart, crlf);
    if (contentEnd == begin) {
      pos_ = nextStart;
      continue;
    }
    if (data[begin] == ' ' || data[begin] == '\t') {
      failed_ = true;  // a continuation with no line to continue
      return false;
    }
    std::string_view text(data + begin, contentEnd - begin);
    size_t after = nextStart;
    if (after < n && (data[after] == ' ' || data[after] == '\t')) {
      scratch_.assign(text);
      while (after < n && (data[after] == ' ' || data[after] == '\t')) {
        physical(after, contentEnd, nextStart, crlf);
        scratch_.append(data + after + 1, contentEnd - after - 1);
        after = nextStart;
      }
      text = scratch_;
    }
    pos_ = after;
    line.begin = begin;
    line.end = after;
    line.crlf = crlf;
    // Past a physical line's content comes its line end; past the unfolded text, its NUL.
    const bool terminated = text.data() == scratch_.data() || contentEnd < n;
    if (!splitLine(text, terminated, line)) {
      failed_ = true;
      return false;
    }
    return true;
  }
  return false;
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

std::optional<std::string_view> paramValue(std::string_view params, std::string_view upperName) {
  size_t i = 0;
  const size_t n = params.size();
  while (i < n && params[i] == ';') {
    ++i;
    const size_t nameBegin = i;
    while (i < n && params[i] != '=') ++i;
    const std::string_view name = params.substr(nameBegin, i - nameBegin);
    ++i;
    const bool wanted = nameIs(name, upperName);
    bool first = true;
    for (;;) {
      std::string_view value;
      if (i < n && params[i] == '"') {
        const size_t close = params.find('"', i + 1);
        value = params.substr(i + 1, close - i - 1);
        i = close + 1;
      } else {
        const size_t start = i;
        while (i < n && params[i] != ';' && params[i] != ',') ++i;
        value = params.substr(start, i - start);
      }
      if (wanted && first) return value;
      first = false;
      if (i < n && params[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
  }
  return std::nullopt;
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
