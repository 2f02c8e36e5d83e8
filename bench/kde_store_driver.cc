// KDE's store's benchmark. Starts a private headless Akonadi (the tests' session), sets up the
// lists as ical file resources, and runs KDE's helper as its host does beside its floor,
// interleaved in the same sitting (floor, helper, floor, helper, ...), printing medians and their
// ratio:
//   akonadi_floor  a minimal Akonadi client making the same calls (each list's items with their
//                  payload, all lists at once)
//   qt_dbus_floor  a Qt program making the one D-Bus call of `status`
// Every process, the daemons included, runs on the same two cores: the driver pins itself as
// `taskset -c CPUS` would and the children inherit that.
//   kde_store_driver [--cpus 0,1] [--runs N] [--big N] [--only TEXT]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "spawn.h"
#include "store/akonadi/akonadi_session.h"

namespace {

using reminders::akonadi::testing::AkonadiSession;
using reminders::bench::Args;
using reminders::bench::spawnOnce;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A list of `open` tasks t0.. and `completed` ones c0.., each with a title and a due day.
std::string tasks(int open, int completed) {
  std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
  auto todo = [&](const std::string& uid, bool done, int i) {
    char due[16];
    std::snprintf(due, sizeof due, "2024%02d%02d", 1 + i % 12, 1 + i % 28);
    ics += "BEGIN:VTODO\r\nUID:" + uid + "\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:Task " + uid +
           " with a title of ordinary length\r\nDUE;VALUE=DATE:" + due + "\r\n";
    if (done) ics += "STATUS:COMPLETED\r\nCOMPLETED:20240301T100000Z\r\nPERCENT-COMPLETE:100\r\n";
    ics += "END:VTODO\r\n";
  };
  for (int i = 0; i < open; ++i) todo("t" + std::to_string(i), false, i);
  for (int i = 0; i < completed; ++i) todo("c" + std::to_string(i), true, i);
  return ics + "END:VCALENDAR\r\n";
}

struct Workload {
  std::string name;
  Args floor, helper;
};

}  // namespace

int main(int argc, char** argv) {
  std::string cpus = "0,1", only;
  int runs = 15, big = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--cpus") == 0) cpus = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--big") == 0) big = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  if (!reminders::bench::pinToCpus(cpus)) {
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
  bool made = s.addList("One", tasks(8, 2), false, one, why);
  for (int i = 0; made && i < 8; ++i) {
    made = s.addList("List " + std::to_string(i), tasks(8, 2), false, eight[i], why);
  }
  made = made && s.addList("Big", tasks(big * 4 / 5, big / 5), false, large, why);
  if (!made) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const Args env = s.environment();
  const std::string floor = AKONADI_FLOOR_PATH, helper = HELPER_PATH;
  Args eightIds;
  std::string eightList;
  for (const auto& l : eight) {
    eightIds.push_back(l.collection);
    eightList += (eightList.empty() ? "" : ",") + l.collection;
  }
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
    if (w.name.find(only) == std::string::npos) continue;
    std::vector<double> f, h;
    bool failed = false;
    for (int k = 0; k <= runs; ++k) {  // run 0 warms up and is not counted
      const auto fs = spawnOnce(w.floor, env, "/dev/null", "/tmp/kde-bench-floor.err");
      const auto hs =
          spawnOnce(w.helper, env, "/tmp/kde-bench-helper.out", "/tmp/kde-bench-helper.err");
      if (fs.exitStatus != 0 || hs.exitStatus != 0) failed = true;
      if (k == 0) continue;
      f.push_back(fs.seconds * 1000);
      h.push_back(hs.seconds * 1000);
    }
    const double fm = median(f), hm = median(h);
    std::printf("%-28s %10.1f %10.1f %7.2f%s\n", w.name.c_str(), fm, hm, hm / fm,
                failed ? "  (a run failed)" : "");
    std::fflush(stdout);
  }
  s.stop();
  return 0;
}
