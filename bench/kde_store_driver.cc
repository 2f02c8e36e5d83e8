// KDE's store's benchmark. Starts a private headless Akonadi (the tests' session), sets up the
// lists as ical file resources, and runs KDE's helper as its host does beside its floor,
// interleaved in the same sitting (floor, helper, floor, helper, ...), printing medians and their
// ratio:
//   akonadi_floor  a minimal Akonadi client making the same calls (each list's items with their
//                  payload, all lists at once)
//   qt_dbus_floor  a Qt program making the one D-Bus call of `status`
// Every process, the daemons included, runs on the same two cores: the driver pins itself as
// `taskset -c CPUS` would and the children inherit that.
//   kde_store_driver [--cpus 0,1] [--runs N] [--big N] [--only TEXT] [--hold FILE]
// With --hold it runs nothing (store_driver.h): its script names the lists ONE, EIGHT and BIG.
#include <cstdio>
#include <string>
#include <vector>

#include "store/akonadi/akonadi_session.h"
#include "store_driver.h"

namespace {

using reminders::akonadi::testing::AkonadiSession;
using reminders::bench::Args;
using reminders::bench::benchTasks;
using reminders::bench::DriverOptions;

struct Workload {
  std::string name;
  Args floor, helper;
};

}  // namespace

int main(int argc, char** argv) {
  DriverOptions defaults;
  defaults.runs = 15;
  defaults.big = 2000;
  const DriverOptions o = reminders::bench::driverOptions(argc, argv, defaults);
  const int big = o.big;
  if (!reminders::bench::pinToCpus(o.cpus)) {
    std::perror("sched_setaffinity");
    return 1;
  }
  AkonadiSession s;
  std::string why;
  if (!s.start(why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  AkonadiSession::List one, large;
  std::vector<AkonadiSession::List> eight(8);
  bool made = s.addList("One", benchTasks(8, 2), false, one, why);
  for (int i = 0; made && i < 8; ++i) {
    made = s.addList("List " + std::to_string(i), benchTasks(8, 2), false, eight[i], why);
  }
  made = made && s.addList("Big", benchTasks(big * 4 / 5, big / 5), false, large, why);
  if (!made) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const Args env = s.environment();
  std::string eightList;
  for (const auto& l : eight) eightList += (eightList.empty() ? "" : ",") + l.collection;
  if (reminders::bench::holdIfAsked(
          argc, argv, env,
          {{"ONE", one.collection}, {"EIGHT", eightList}, {"BIG", large.collection}})) {
    s.stop();
    return 0;
  }
  const std::string floor = AKONADI_FLOOR_PATH, helper = HELPER_PATH;
  Args eightIds;
  for (const auto& l : eight) eightIds.push_back(l.collection);
  const auto with = [](Args a, const Args& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const std::string since = "2024-01-01T00:00:00Z";
  const std::vector<Workload> workloads = {
      {"open, 1 list of 10",
       {floor, "open", one.collection},
       {helper, "open", "--lists", one.collection}},
      {"completed, 1 list of 10",
       {floor, "completed", one.collection},
       {helper, "completed", "--since", since, "--lists", one.collection}},
      {"open, 8 lists", with({floor, "open"}, eightIds), {helper, "open", "--lists", eightList}},
      {"completed, 8 lists",
       with({floor, "completed"}, eightIds),
       {helper, "completed", "--since", since, "--lists", eightList}},
      {"open, 1 list of " + std::to_string(big),
       {floor, "open", large.collection},
       {helper, "open", "--lists", large.collection}},
      {"completed, 1 list of " + std::to_string(big),
       {floor, "completed", large.collection},
       {helper, "completed", "--since", since, "--lists", large.collection}},
      {"status", {QT_DBUS_FLOOR_PATH}, {helper, "status"}},
  };
  std::printf("%-28s %10s %10s %7s\n", "workload", "floor ms", "helper ms", "ratio");
  for (const Workload& w : workloads) {
    if (w.name.find(o.only) == std::string::npos) continue;
    const reminders::bench::PairTimes t = reminders::bench::interleaved(
        [&](int) { return w.floor; }, [&](int) { return w.helper; }, o.runs, env, "kde");
    std::printf("%-28s %10.1f %10.1f %7.2f%s\n", w.name.c_str(), t.floorMs, t.helperMs,
                t.helperMs / t.floorMs, t.failed ? "  (a run failed)" : "");
    std::fflush(stdout);
  }
  s.stop();
  return 0;
}
