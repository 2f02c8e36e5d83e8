#include "time/posix_tz.h"

#include <algorithm>

#include "time/civil.h"

namespace reminders {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A decimal number at the front of `s`, consumed; nothing when there is no digit. Values past
// what any field means are capped, so a long run of digits cannot overflow.
std::optional<int64_t> number(std::string_view& s) {
  size_t i = 0;
  int64_t v = 0;
  while (i < s.size() && isDigit(s[i])) {
    v = std::min<int64_t>(v * 10 + (s[i] - '0'), 1'000'000);
    ++i;
  }
  if (i == 0) return std::nullopt;
  s.remove_prefix(i);
  return v;
}

// hh[:mm[:ss]] at the front of `s`, each part taken only when its digits follow, as the C
// library's sscanf("%hu:%hu:%hu") does.
struct Clock {
  int64_t hours = 0, minutes = 0, seconds = 0;
};
std::optional<Clock> clock(std::string_view& s) {
  Clock c;
  const auto h = number(s);
  if (!h) return std::nullopt;
  c.hours = *h;
  for (int64_t* part : {&c.minutes, &c.seconds}) {
    if (s.size() < 2 || s[0] != ':' || !isDigit(s[1])) break;
    s.remove_prefix(1);
    *part = *number(s);
  }
  return c;
}

std::optional<std::string> zoneAbbreviation(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isAsciiLetter(s[n])) ++n;
  if (n >= 3) {
    std::string name(s.substr(0, n));
    s.remove_prefix(n);
    return name;
  }
  if (s.empty() || s[0] != '<') return std::nullopt;
  n = 1;
  while (n < s.size() && (isAsciiLetter(s[n]) || isDigit(s[n]) || s[n] == '+' || s[n] == '-')) {
    ++n;
  }
  if (n >= s.size() || s[n] != '>' || n - 1 < 3) return std::nullopt;
  std::string name(s.substr(1, n - 1));
  s.remove_prefix(n + 1);
  return name;
}

// An offset west of UTC, given back east of UTC as the rules use it. The C library caps the
// hours at 24 and the minutes and seconds at 59.
std::optional<int64_t> offset(std::string_view& s) {
  int64_t sign = -1;
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    if (rest[0] == '-') sign = 1;
    rest.remove_prefix(1);
  }
  const auto c = clock(rest);
  if (!c) return std::nullopt;
  s = rest;
  return sign * (std::min<int64_t>(c->hours, 24) * 3600 + std::min<int64_t>(c->minutes, 59) * 60 +
                 std::min<int64_t>(c->seconds, 59));
}

// One of ",start[/time]" or ",end[/time]"; an empty text gives the default rule `fallback`.
std::optional<PosixTzChange> change(std::string_view& s, const PosixTzChange& fallback) {
  if (!s.empty() && s[0] == ',') s.remove_prefix(1);
  if (s.empty()) return fallback;
  PosixTzChange c;
  if (s[0] == 'J' || isDigit(s[0])) {
    c.kind = s[0] == 'J' ? PosixTzChange::Kind::kJulian : PosixTzChange::Kind::kZeroBased;
    if (s[0] == 'J') s.remove_prefix(1);
    const auto d = number(s);
    if (!d || *d > 365 || (c.kind == PosixTzChange::Kind::kJulian && *d == 0)) return std::nullopt;
    c.day = static_cast<int>(*d);
  } else if (s[0] == 'M') {
    s.remove_prefix(1);
    const auto m = number(s);
    if (!m || s.empty() || s[0] != '.') return std::nullopt;
    s.remove_prefix(1);
    const auto w = number(s);
    if (!w || s.empty() || s[0] != '.') return std::nullopt;
    s.remove_prefix(1);
    const auto d = number(s);
    if (!d || *m < 1 || *m > 12 || *w < 1 || *w > 5 || *d > 6) return std::nullopt;
    c.month = static_cast<int>(*m);
    c.week = static_cast<int>(*w);
    c.day = static_cast<int>(*d);
  } else {
    return std::nullopt;
  }
  if (!s.empty() && s[0] != '/' && s[0] != ',') return std::nullopt;
  if (!s.empty() && s[0] == '/') {
    s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    const bool negative = s[0] == '-';
    if (negative) s.remove_prefix(1);
    // The C library keeps 2:00 when no number follows, and caps nothing here.
    Clock t{2, 0, 0};
    if (const auto read = clock(s)) t = *read;
    c.seconds = (negative ? -1 : 1) * (t.hours * 3600 + t.minutes * 60 + t.seconds);
  }
  return c;
}

// 1970-01-01 is a Thursday.
int64_t weekday(int64_t days) { return floorDivide(days + 4, 7).remainder; }

}  // namespace

std::optional<PosixTz> parsePosixTz(std::string_view s) {
  PosixTz tz;
  auto name = zoneAbbreviation(s);
  if (!name) return std::nullopt;
  tz.standardName = std::move(*name);
  // A sign or digit must follow the standard name.
  if (s.empty() || !(s[0] == '+' || s[0] == '-' || isDigit(s[0]))) return std::nullopt;
  const auto standard = offset(s);
  if (!standard) return std::nullopt;
  tz.standardOffset = *standard;
  if (s.empty()) {
    tz.daylightName = tz.standardName;
    tz.daylightOffset = tz.standardOffset;
    return tz;
  }
  name = zoneAbbreviation(s);
  if (!name) return std::nullopt;
  tz.hasDaylight = true;
  tz.daylightName = std::move(*name);
  const auto daylight = offset(s);
  tz.daylightOffset = daylight ? *daylight : tz.standardOffset + 3600;
  PosixTzChange usStart{PosixTzChange::Kind::kMonthWeek, 0, 3, 2, 2 * 3600};
  PosixTzChange usEnd{PosixTzChange::Kind::kMonthWeek, 0, 11, 1, 2 * 3600};
  const auto start = change(s, usStart);
  if (!start) return std::nullopt;
  const auto end = change(s, usEnd);
  if (!end) return std::nullopt;
  tz.start = *start;
  tz.end = *end;
  return tz;
}

int64_t PosixTz::changeInstant(const PosixTzChange& c, int64_t year, int64_t offsetBefore) {
  int64_t day = daysFromCivil(year, 1, 1);
  switch (c.kind) {
    case PosixTzChange::Kind::kJulian:
      day += c.day - 1 + (c.day >= 60 && isLeapYear(year) ? 1 : 0);
      break;
    case PosixTzChange::Kind::kZeroBased:
      day += c.day;
      break;
    case PosixTzChange::Kind::kMonthWeek: {
      const int64_t first = daysFromCivil(year, c.month, 1);
      int64_t d = floorDivide(c.day - weekday(first), 7).remainder;
      // Week 5 means the last such weekday: step on while the month has room.
      for (int w = 1; w < c.week && d + 7 < daysInMonth(year, c.month); ++w) d += 7;
      day = first + d;
      break;
    }
  }
  return day * 86400 + c.seconds - offsetBefore;
}

PosixTz::State PosixTz::stateAt(int64_t utcSeconds) const {
  if (!hasDaylight) return {standardOffset, false};
  const int64_t year = civilFromDays(floorDivide(utcSeconds, 86400).quotient).year;
  const int64_t on = changeInstant(start, year, standardOffset);
  const int64_t off = changeInstant(end, year, daylightOffset);
  const bool daylight =
      on > off ? (utcSeconds < off || utcSeconds >= on) : (utcSeconds >= on && utcSeconds < off);
  return daylight ? State{daylightOffset, true} : State{standardOffset, false};
}

}  // namespace reminders
