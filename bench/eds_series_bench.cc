// The desktop store's close of a repeating task in the number of its EXDATE lines: an hourly
// task whose first N members are excluded, one EXDATE line each, as EDS writes them. The cost must
// grow in proportion to N.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "store/eds/series.h"

namespace {

// The VTODO, its EXDATEs the first `count` hours after 1 January 2024, 09:00 UTC.
std::string hourlyTask(int64_t count) {
  std::string out =
      "BEGIN:VTODO\r\nUID:hourly\r\nSUMMARY:Hourly\r\nDTSTART:20240101T090000Z\r\n"
      "RRULE:FREQ=HOURLY\r\n";
  for (int64_t i = 1; i <= count; ++i) {
    const icaltimetype t =
        icaltime_from_timet_with_zone(1704099600 + i * 3600, 0, icaltimezone_get_utc_timezone());
    char buf[48];
    std::snprintf(buf, sizeof buf, "EXDATE:%04d%02d%02dT%02d0000Z\r\n", t.year, t.month, t.day,
                  t.hour);
    out += buf;
  }
  return out + "END:VTODO\r\n";
}

void BM_SplitSeriesAfterExcludedMembers(benchmark::State& state) {
  icalcomponent* task = icalparser_parse_string(hourlyTask(state.range(0)).c_str());
  for (auto _ : state) {
    state.PauseTiming();
    icalcomponent* todo = icalcomponent_new_clone(task);
    state.ResumeTiming();
    std::optional<reminders::eds::SeriesSplit> split;
    if (!reminders::eds::splitSeries(todo, {}, reminders::Instant(), {}, split).ok() || !split ||
        !split->next) {
      state.SkipWithError("no next occurrence");
    }
    benchmark::DoNotOptimize(split);
    state.PauseTiming();
    icalcomponent_free(todo);
    state.ResumeTiming();
  }
  icalcomponent_free(task);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SplitSeriesAfterExcludedMembers)
    ->RangeMultiplier(4)
    ->Range(2500, 40000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
