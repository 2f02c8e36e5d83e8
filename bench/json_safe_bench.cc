// jsonSafe on texts as the store hands them out: the clean case must cost one pass and no
// allocation. The "allocs/iter" counter counts calls of operator new made by jsonSafe itself.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "answer/json_safe.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

reminders::Text makeText(size_t length, bool withFault) {
  reminders::Text t;
  for (size_t i = 0; i < length; ++i) t.push_back(u'a' + static_cast<char16_t>(i % 26));
  if (length >= 4) {
    t[length / 2] = 0xD83D;  // a proper pair in the middle
    t[length / 2 + 1] = 0xDE00;
  }
  if (withFault) t[length - 2] = 0xDC00;
  return t;
}

void runCase(benchmark::State& state, bool withFault) {
  const auto length = static_cast<size_t>(state.range(0));
  reminders::Text text = makeText(length, withFault);
  const reminders::Text original = text;
  long allocated = 0;
  for (auto _ : state) {
    const long before = allocations.load(std::memory_order_relaxed);
    // Move in and back out: a clean text comes back as the same buffer.
    text = reminders::jsonSafe(std::move(text));
    allocated += allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(text.data());
    if (withFault) {
      state.PauseTiming();
      text = original;
      state.ResumeTiming();
    }
  }
  state.counters["allocs/iter"] =
      static_cast<double>(allocated) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length * sizeof(char16_t)));
}

void BM_JsonSafeClean(benchmark::State& state) { runCase(state, false); }
void BM_JsonSafeOneFaultNearEnd(benchmark::State& state) { runCase(state, true); }

BENCHMARK(BM_JsonSafeClean)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_JsonSafeOneFaultNearEnd)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
