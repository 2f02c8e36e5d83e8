// The --since reader and the completedAt writer.
//
// Texts: every text the reader accepts is one the independent reading below accepts, with the
// same instant, and the other way round; what the writer makes of the instant reads back to it,
// cut to the millisecond. Instants (inputs that start with 0xFF, then eight bytes): the writer's
// text reads back the same way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz/support/civil_oracle.h"
#include "text/utf.h"
#include "time/iso8601.h"

namespace reminders::fuzz {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

std::string shown(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

// Reads `text` by the rules of the reader's contract, by other means than the reader.
std::optional<Instant> expectedInstant(std::u16string_view t, InternetDateTime shape) {
  auto digitsAt = [&](size_t at, size_t n) -> std::optional<int64_t> {
    if (at + n > t.size()) return std::nullopt;
    int64_t v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (t[i] < u'0' || t[i] > u'9') return std::nullopt;
      v = v * 10 + (t[i] - u'0');
    }
    return v;
  };
  auto charAt = [&](size_t at, char16_t c) { return at < t.size() && t[at] == c; };
  // The year: four digits, or a sign and four to six digits for a year outside 0000-9999, with
  // no zero in front of a fifth; `o` is how far that moves every later field.
  const int64_t sign = charAt(0, u'+') ? 1 : charAt(0, u'-') ? -1 : 0;
  const size_t first = sign == 0 ? 0 : 1;
  size_t count = 0;
  while (first + count < t.size() && t[first + count] >= u'0' && t[first + count] <= u'9') ++count;
  if (sign == 0 ? count != 4 : count < 4 || count > 6 || (count > 4 && t[first] == u'0')) {
    return std::nullopt;
  }
  std::optional<int64_t> y = digitsAt(first, count);
  if (sign != 0) {
    *y *= sign;
    if (*y >= 0 && *y <= 9999) return std::nullopt;
  }
  const size_t o = first + count - 4;
  const auto mo = digitsAt(o + 5, 2), d = digitsAt(o + 8, 2), h = digitsAt(o + 11, 2),
             mi = digitsAt(o + 14, 2), s = digitsAt(o + 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || !charAt(o + 4, u'-') || !charAt(o + 7, u'-') ||
      !charAt(o + 10, u'T') || !charAt(o + 13, u':') || !charAt(o + 16, u':')) {
    return std::nullopt;
  }
  if (!isRealDay(*y, *mo, *d) || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  size_t at = o + 19;
  int64_t micros = 0;
  if (shape == InternetDateTime::kWithFraction) {
    if (!charAt(at, u'.')) return std::nullopt;
    ++at;
    const size_t first = at;
    while (at < t.size() && t[at] >= u'0' && t[at] <= u'9') {
      if (at - first < 6) {
        int64_t place = 1;
        for (size_t k = at - first; k < 5; ++k) place *= 10;
        micros += (t[at] - u'0') * place;
      }
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  int64_t offsetMinutes = 0;
  if (charAt(at, u'Z')) {
    ++at;
  } else if (charAt(at, u'+') || charAt(at, u'-')) {
    const int64_t sign = t[at] == u'+' ? 1 : -1;
    const auto oh = digitsAt(at + 1, 2), om = digitsAt(at + 4, 2);
    if (!oh || !om || !charAt(at + 3, u':') || *oh > 23 || *om > 59) return std::nullopt;
    offsetMinutes = sign * (*oh * 60 + *om);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != t.size()) return std::nullopt;
  const int64_t seconds =
      daysFromCivil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *s - offsetMinutes * 60;
  // Six-digit years reach past what 64-bit microseconds hold; such texts name no instant.
  const __int128 total = static_cast<__int128>(seconds) * 1000000 + micros;
  if (total < INT64_MIN || total > INT64_MAX) return std::nullopt;
  return Instant(microseconds(static_cast<int64_t>(total)));
}

Instant floorToMillisecond(Instant t) { return std::chrono::floor<milliseconds>(t); }

// The writer's text for `instant` reads back to its millisecond; outside the years 0000-9999 the
// text is the expanded, signed form.
void checkWritten(Instant instant) {
  const std::string written = formatInternetDateTimeUtc(instant);
  const Text text = utf16(written);
  const auto back = parseInternetDateTime(text, InternetDateTime::kWithFraction);
  const int64_t seconds =
      std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
  const bool readableYear =
      seconds >= daysFromCivil(0, 1, 1) * 86400 && seconds < daysFromCivil(10000, 1, 1) * 86400;
  if (!back || *back != floorToMillisecond(instant)) {
    fault("written text reads back wrong", written);
  }
  if (readableYear) {
    if (written.size() != 24) fault("written text is not YYYY-MM-DDTHH:MM:SS.mmmZ", written);
    return;
  }
  if (written.empty() || (written[0] != '-' && written[0] != '+')) {
    fault("a year outside 0000-9999 written without a sign", written);
  }
}

void checkText(std::u16string_view text) {
  for (const auto shape : {InternetDateTime::kWithFraction, InternetDateTime::kWholeSeconds}) {
    const auto read = parseInternetDateTime(text, shape);
    const auto expected = expectedInstant(text, shape);
    if (read != expected) fault("reader and independent reading disagree", shown(text));
    if (read) checkWritten(*read);
  }
}

}  // namespace
}  // namespace reminders::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace reminders;
  if (size == 9 && data[0] == 0xFF) {
    int64_t micros;
    std::memcpy(&micros, data + 1, sizeof micros);
    // Within about 146,000 years of 1970, far beyond any date a store holds.
    micros %= int64_t{1} << 62;
    fuzz::checkWritten(Instant(std::chrono::microseconds(micros)));
    return 0;
  }
  // The bytes as code units one by one (so any unit below 0x100 can appear), and as the host
  // would pass them: UTF-8 decoded.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Text widened;
  for (size_t i = 0; i < size; ++i) widened.push_back(data[i]);
  fuzz::checkText(widened);
  if (const auto decoded = decodeUtf8(bytes)) fuzz::checkText(*decoded);
  // Pairs of bytes as UTF-16 units, for units above 0xFF (surrogates among them).
  Text units;
  for (size_t i = 0; i + 1 < size; i += 2) units.push_back(char16_t(data[i] | (data[i + 1] << 8)));
  fuzz::checkText(units);
  return 0;
}
