// Strict UTF-8 decoding of texts the size of titles and command-line words, next to its floor:
// widening the same bytes into UTF-16 units without checking them.
#include <benchmark/benchmark.h>

#include <string>

#include "text/utf.h"

namespace {

using reminders::Text;

std::string sample(bool mixed, size_t length) {
  const std::string piece = mixed ? "Einkäufe für die Woche 🛒 " : "Buy milk for the week ";
  std::string out;
  while (out.size() < length) out += piece;
  return out;
}

void BM_WidenFloor(benchmark::State& state) {
  const std::string bytes = sample(state.range(0) != 0, state.range(1));
  for (auto _ : state) {
    Text out(bytes.begin(), bytes.end());
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void BM_DecodeUtf8(benchmark::State& state) {
  const std::string bytes = sample(state.range(0) != 0, state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(reminders::decodeUtf8(bytes));
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

}  // namespace

// Arguments: non-ASCII text or not, length in bytes.
BENCHMARK(BM_WidenFloor)->ArgsProduct({{0, 1}, {16, 256, 4096}});
BENCHMARK(BM_DecodeUtf8)->ArgsProduct({{0, 1}, {16, 256, 4096}});

BENCHMARK_MAIN();
