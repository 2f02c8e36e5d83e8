#include "time/iso8601.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "time/civil.h"

namespace reminders {
namespace {

using std::chrono::microseconds;

// A cursor over the text that reads ASCII pieces and fails on anything else.
class Reader {
 public:
  explicit Reader(std::u16string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  bool peek(char16_t c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool literal(char16_t c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }

  // Exactly `count` decimal digits.
  std::optional<int64_t> digits(int count) {
    int64_t value = 0;
    for (int k = 0; k < count; ++k) {
      if (!isDigit()) return std::nullopt;
      value = value * 10 + (text_[pos_++] - u'0');
    }
    return value;
  }

  bool isDigit() const { return pos_ < text_.size() && text_[pos_] >= u'0' && text_[pos_] <= u'9'; }
  int64_t digit() { return text_[pos_++] - u'0'; }

 private:
  std::u16string_view text_;
  size_t pos_ = 0;
};

// Reads "." and one or more digits as microseconds; digits past the sixth are dropped.
std::optional<int64_t> fraction(Reader& in) {
  if (!in.literal(u'.') || !in.isDigit()) return std::nullopt;
  int64_t micros = 0;
  int64_t scale = 100000;
  while (in.isDigit()) {
    const int64_t d = in.digit();
    micros += d * scale;
    scale /= 10;
  }
  return micros;
}

// Reads "Z" or ±HH:MM as the offset east of UTC in minutes.
std::optional<int64_t> designator(Reader& in) {
  if (in.literal(u'Z')) return 0;
  int64_t sign;
  if (in.literal(u'+')) {
    sign = 1;
  } else if (in.literal(u'-')) {
    sign = -1;
  } else {
    return std::nullopt;
  }
  const auto hours = in.digits(2);
  if (!hours || *hours > 23 || !in.literal(u':')) return std::nullopt;
  const auto minutes = in.digits(2);
  if (!minutes || *minutes > 59) return std::nullopt;
  return sign * (*hours * 60 + *minutes);
}

// Reads the year: four digits, or the expanded form formatInternetDateTimeUtc writes for a year
// outside 0000-9999, a sign and four to six digits with no zero in front of a fifth.
std::optional<int64_t> readYear(Reader& in) {
  const bool minus = in.literal(u'-');
  if (!minus && !in.literal(u'+')) return in.digits(4);
  if (in.peek(u'0')) {
    const auto four = in.digits(4);
    if (!four || in.isDigit() || *four == 0 || !minus) return std::nullopt;
    return -*four;
  }
  auto value = in.digits(4);
  for (int extra = 0; value && extra < 2 && in.isDigit(); ++extra)
    *value = *value * 10 + in.digit();
  if (!value || in.isDigit() || (!minus && *value <= 9999)) return std::nullopt;
  return minus ? -*value : *value;
}

}  // namespace

std::optional<Instant> parseInternetDateTime(std::u16string_view text, InternetDateTime shape) {
  Reader in(text);
  const auto year = readYear(in);
  if (!year || !in.literal(u'-')) return std::nullopt;
  const auto month = in.digits(2);
  if (!month || *month < 1 || *month > 12 || !in.literal(u'-')) return std::nullopt;
  const auto day = in.digits(2);
  if (!day || *day < 1 || *day > daysInMonth(*year, *month) || !in.literal(u'T')) {
    return std::nullopt;
  }
  const auto hour = in.digits(2);
  if (!hour || *hour > 23 || !in.literal(u':')) return std::nullopt;
  const auto minute = in.digits(2);
  if (!minute || *minute > 59 || !in.literal(u':')) return std::nullopt;
  const auto second = in.digits(2);
  if (!second || *second > 59) return std::nullopt;

  int64_t micros = 0;
  if (shape == InternetDateTime::kWithFraction) {
    const auto f = fraction(in);
    if (!f) return std::nullopt;
    micros = *f;
  }
  const auto offsetMinutes = designator(in);
  if (!offsetMinutes || !in.atEnd()) return std::nullopt;

  const int64_t seconds = daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 +
                          *second - *offsetMinutes * 60;
  // Six-digit years reach past the instants that microseconds in 64 bits can hold; the sum is
  // taken wider, as the seconds alone may overflow where seconds and fraction do not.
  const __int128 total = static_cast<__int128>(seconds) * 1000000 + micros;
  if (total < std::numeric_limits<int64_t>::min() || total > std::numeric_limits<int64_t>::max()) {
    return std::nullopt;
  }
  return Instant(microseconds(static_cast<int64_t>(total)));
}

std::string formatInternetDateTimeUtc(Instant instant) {
  const int64_t millis =
      std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count();
  const auto [days, rest] = floorDivide(millis, 86400000);
  const CivilDay civil = civilFromDays(days);
  const int64_t hour = rest / 3600000;
  const int64_t minute = rest / 60000 % 60;
  const int64_t second = rest / 1000 % 60;
  const int64_t milli = rest % 1000;

  std::string out;
  out.reserve(32);
  if (civil.year >= 0 && civil.year <= 9999) {
    appendZeroPadded(out, civil.year, 4);
  } else {
    char year[32];
    std::snprintf(year, sizeof year, "%+05" PRId64, civil.year);
    out += year;
  }
  out += '-';
  appendZeroPadded(out, civil.month, 2);
  out += '-';
  appendZeroPadded(out, civil.day, 2);
  out += 'T';
  appendZeroPadded(out, hour, 2);
  out += ':';
  appendZeroPadded(out, minute, 2);
  out += ':';
  appendZeroPadded(out, second, 2);
  out += '.';
  appendZeroPadded(out, milli, 3);
  out += 'Z';
  return out;
}

void appendZeroPadded(std::string& out, int64_t value, int width) {
  char digits[24];
  int count = 0;
  auto rest = static_cast<uint64_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  for (int i = count; i < width; ++i) out += '0';
  while (count > 0) out += digits[--count];
}

}  // namespace reminders
