// Costs of the read commands' building blocks: the list order, the --lists filter, the fetch
// hand-over and the instant and day texts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "answer/records.h"
#include "commands/fetch.h"
#include "text/collation.h"
#include "time/iso8601.h"

namespace reminders {
namespace {

// Titles of the kind lists have: a few words of mixed case, some accented letters.
std::vector<Text> titles(size_t count) {
  static const Text kWords[] = {u"Home",      u"work",  u"Einkäufe", u"école", u"Garden",
                                u"groceries", u"Ärzte", u"projects", u"Zebra", u"zoo"};
  std::mt19937 rng(7);
  std::vector<Text> out;
  for (size_t k = 0; k < count; ++k) {
    out.push_back(kWords[rng() % std::size(kWords)] + u" " + kWords[rng() % std::size(kWords)] +
                  u" " + Text(1, static_cast<char16_t>(u'a' + rng() % 26)));
  }
  return out;
}

void BM_CollatedSort(benchmark::State& state) {
  const std::vector<Text> input = titles(static_cast<size_t>(state.range(0)));
  const LocalizedComparison order;
  for (auto _ : state) {
    std::vector<Text> sorted = input;
    std::sort(sorted.begin(), sorted.end(),
              [&](const Text& a, const Text& b) { return order.compare(a, b) < 0; });
    benchmark::DoNotOptimize(sorted.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollatedSort)->Arg(100)->Arg(10000);

void BM_OpenCollator(benchmark::State& state) {
  for (auto _ : state) {
    LocalizedComparison order;
    benchmark::DoNotOptimize(order.compare(u"a", u"B"));
  }
}
BENCHMARK(BM_OpenCollator);

class BenchList final : public ReminderList {
 public:
  explicit BenchList(Text id) : id_(std::move(id)) {}
  OptText calendarIdentifier() const override { return id_; }
  OptText title() const override { return id_; }
  OptText sourceTitle() const override { return std::nullopt; }
  bool allowsContentModifications() const override { return true; }
  uint64_t allowedEntityTypes() const override { return kEntityMaskReminder; }
  Text id_;
};

// Finds lists by identifier and completes every fetch at once on a thread of its own.
class BenchStore final : public Store {
 public:
  void requestFullAccessToReminders(RequestCompletion, std::optional<StoreError>&) override {}
  void requestAccessToEntityType(int64_t, RequestCompletion, std::optional<StoreError>&) override {}
  std::optional<ListArray> calendarsForEntityType(int64_t, std::optional<StoreError>&) override {
    return std::nullopt;
  }
  std::shared_ptr<ReminderList> calendarWithIdentifier(const Text& id,
                                                       std::optional<StoreError>&) override {
    return std::make_shared<BenchList>(id);
  }
  std::shared_ptr<CalendarItem> calendarItemWithIdentifier(const Text&,
                                                           std::optional<StoreError>&) override {
    return nullptr;
  }
  void fetchRemindersMatchingPredicate(const ReminderPredicate&,
                                       FetchCompletion completion) override {
    std::thread([completion = std::move(completion)] {
      completion(ReminderArray{}, std::nullopt);
    }).detach();
  }
  bool saveReminder(Reminder&, bool, std::optional<StoreError>&) override { return false; }
};

void BM_CalendarsFromFlag(benchmark::State& state) {
  Text value;
  for (int64_t k = 0; k < state.range(0); ++k) {
    value += u" \u00A0list-" + Text(1, static_cast<char16_t>(u'a' + k % 26)) + u"\t,";
  }
  BenchStore store;
  for (auto _ : state) {
    bool empty = false;
    benchmark::DoNotOptimize(calendarsFromFlag(store, value, empty));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CalendarsFromFlag)->Arg(1)->Arg(1000);

void BM_FetchHandOver(benchmark::State& state) {
  BenchStore store;
  const ReminderPredicate query = ReminderPredicate::incomplete(std::nullopt, std::nullopt, {});
  for (auto _ : state) {
    benchmark::DoNotOptimize(fetchReminders(store, query, std::chrono::seconds(15)));
  }
}
BENCHMARK(BM_FetchHandOver)->UseRealTime();

void BM_ParseSince(benchmark::State& state) {
  const Text text = u"2024-03-05T10:30:00.250+02:00";
  for (auto _ : state) {
    benchmark::DoNotOptimize(parseInternetDateTime(text, InternetDateTime::kWithFraction));
  }
}
BENCHMARK(BM_ParseSince);

void BM_FormatCompletedAt(benchmark::State& state) {
  Instant instant(std::chrono::microseconds(1709627400250123));
  for (auto _ : state) {
    benchmark::DoNotOptimize(formatInternetDateTimeUtc(instant));
    instant += std::chrono::microseconds(1);
  }
}
BENCHMARK(BM_FormatCompletedAt);

void BM_DueDay(benchmark::State& state) {
  DateComponents due;
  due.year = 2024;
  due.month = 3;
  due.day = 5;
  for (auto _ : state) benchmark::DoNotOptimize(dueDay(due));
}
BENCHMARK(BM_DueDay);

}  // namespace
}  // namespace reminders

BENCHMARK_MAIN();
