// The next occurrence of an hourly series whose first N members are excluded, with one EXDATE
// line of N values: the cost of a repeating close in the number of EXDATE values, which must
// grow in proportion to it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

#include "ical/occurrence.h"

namespace {

using reminders::ical::nextOccurrence;
using reminders::ical::Occurrence;
using reminders::ical::SeriesLines;

// The first `count` hours after 1 January 2024, 09:00, as one EXDATE value.
std::string excludedHours(int64_t count) {
  std::string out;
  for (int64_t i = 1; i <= count; ++i) {
    const int64_t hour = 9 + i;
    const int64_t days = hour / 24;
    // From 1 January 2024 by days: enough for 300,000 hours (some 34 years).
    int64_t y = 2024, m = 1, d = 1 + days;
    for (;;) {
      const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
      const int64_t lengths[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      if (d <= lengths[m - 1]) break;
      d -= lengths[m - 1];
      if (++m == 13) {
        m = 1;
        ++y;
      }
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%04lld%02lld%02lldT%02lld0000", i > 1 ? "," : "",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(hour % 24));
    out += buf;
  }
  return out;
}

void BM_NextOccurrenceAfterExcludedMembers(benchmark::State& state) {
  const std::string exdates = excludedHours(state.range(0));
  SeriesLines lines;
  lines.anchor = {"", "20240101T090000"};
  lines.rules = {"FREQ=HOURLY"};
  lines.exdates = {{"", exdates}};
  for (auto _ : state) {
    std::optional<Occurrence> next;
    if (!nextOccurrence(lines, next) || !next) state.SkipWithError("no next occurrence");
    benchmark::DoNotOptimize(next);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_NextOccurrenceAfterExcludedMembers)
    ->RangeMultiplier(4)
    ->Range(6250, 100000)
    ->Arg(300000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
