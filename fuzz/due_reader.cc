// The --due reader: it takes exactly the texts YYYY-MM-DD that name a real day of the
// calendar the change commands use (by a reading of its own here), and gives that day's year,
// month and day and nothing else. That calendar is Gregorian from 1582-10-15 and Julian before,
// so 1500-02-29 exists, 1582-10-05 to 1582-10-14 do not, and neither does year 0 (which is
// 1 BC). The run is in UTC, where no day is skipped whole.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "commands/forward.h"
#include "fuzz/support/civil_oracle.h"
#include "text/utf.h"

namespace reminders::fuzz {
namespace {

std::optional<DateComponents> expectedDay(const Text& t) {
  if (t.size() != 10 || t[4] != u'-' || t[7] != u'-') return std::nullopt;
  int64_t v[3] = {0, 0, 0};
  const int field[10] = {0, 0, 0, 0, -1, 1, 1, -1, 2, 2};
  for (size_t i = 0; i < 10; ++i) {
    if (field[i] < 0) continue;
    if (t[i] < u'0' || t[i] > u'9') return std::nullopt;
    v[field[i]] = v[field[i]] * 10 + (t[i] - u'0');
  }
  const int64_t y = v[0], m = v[1], d = v[2];
  const bool julian = y < 1582 || (y == 1582 && (m < 10 || (m == 10 && d < 15)));
  if (y == 0 || m < 1 || m > 12 || d < 1) return std::nullopt;
  if (julian && m == 2 && y % 4 == 0 ? d > 29 : d > daysInMonth(y, m)) return std::nullopt;
  if (y == 1582 && m == 10 && d >= 5 && d <= 14) return std::nullopt;
  DateComponents day;
  day.year = v[0];
  day.month = v[1];
  day.day = v[2];
  return day;
}

void check(const Text& text) {
  if (dayFromFlag(text) == expectedDay(text)) return;
  std::fprintf(stderr, "the --due reader disagrees with the independent reading on:");
  for (const char16_t c : text) std::fprintf(stderr, " %04X", static_cast<unsigned>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace
}  // namespace reminders::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace reminders;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Text widened;
  for (size_t i = 0; i < size; ++i) widened.push_back(data[i]);
  fuzz::check(widened);
  if (const auto decoded = decodeUtf8(bytes)) fuzz::check(*decoded);
  Text units;
  for (size_t i = 0; i + 1 < size; i += 2) units.push_back(char16_t(data[i] | (data[i + 1] << 8)));
  fuzz::check(units);
  return 0;
}
