// The desktop store's benchmark. Starts evolution-data-server's daemons on a private bus (the
// tests' fixture), seeds the lists, and runs the desktop helper as its host does beside its
// floor, interleaved in the same sitting (floor, helper, floor, helper, ...), printing medians and
// their ratio:
//   eds_floor  a minimal C client of libecal making the same calls (registry, each list opened
//              and queried on a thread of its own; or one task looked up and saved)
//   trivial    an empty C program, the floor of `status`
// Every workload runs twice: with no other client holding the lists open (the factory then
// loads a list whole when a client opens it) and with one (eds_floor hold, as a desktop's
// calendar server holds them). Every process, the daemons included, runs on the same two
// cores: the driver pins itself as `taskset -c CPUS` would and the children inherit that.
//   eds_store_driver [--cpus 0,1] [--runs N] [--big N] [--only TEXT] [--hold FILE]
// With --hold it runs nothing (store_driver.h): its script names the lists ONE, EIGHT, SMALL and
// BIG, and no client holds them.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "store/eds/eds_daemons.h"
#include "store_driver.h"

namespace {

using reminders::bench::Args;
using reminders::bench::benchTasks;
using reminders::eds::testing::EdsDaemons;

struct Workload {
  std::string name;
  // The floor's and the helper's arguments for run `k` (closes change a different task each run).
  std::function<Args(int)> floor, helper;
};

}  // namespace

int main(int argc, char** argv) {
  const reminders::bench::DriverOptions o = reminders::bench::driverOptions(argc, argv, {});
  if (!reminders::bench::pinToCpus(o.cpus)) {
    std::perror("sched_setaffinity");
    return 1;
  }
  EdsDaemons d;
  d.addList("one", "One", "local-stub", benchTasks(8, 2));
  std::string eight;
  for (int i = 1; i <= 8; ++i) {
    const std::string uid = "l" + std::to_string(i);
    d.addList(uid, "List " + uid, "local-stub", benchTasks(8, 2));
    eight += (eight.empty() ? "" : ",") + uid;
  }
  d.addList("small", "Small", "local-stub", benchTasks(200, 0));
  d.addList("big", "Big", "local-stub", benchTasks(o.big * 4 / 5, o.big / 5));
  std::string why;
  if (!d.start(why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const Args env = d.environment();
  if (reminders::bench::holdIfAsked(
          argc, argv, env,
          {{"ONE", "one"}, {"EIGHT", eight}, {"SMALL", "small"}, {"BIG", "big"}})) {
    d.stop();
    return 0;
  }
  const std::string floor = EDS_FLOOR_PATH, helper = HELPER_PATH;
  Args eightArgs;
  for (int i = 1; i <= 8; ++i) eightArgs.push_back("l" + std::to_string(i));
  auto withLists = [](Args a, const Args& lists) {
    a.insert(a.end(), lists.begin(), lists.end());
    return a;
  };
  // Closes take a different open task each run, the floor's from the end of the list.
  int closes = 0;
  std::vector<Workload> workloads = {
      {"open, 1 list",
       [&](int) {
         return Args{floor, "open", "one"};
       },
       [&](int) {
         return Args{helper, "open", "--lists", "one"};
       }},
      {"completed, 1 list",
       [&](int) {
         return Args{floor, "completed", "20240101T000000Z", "one"};
       },
       [&](int) {
         return Args{helper, "completed", "--since", "2024-01-01T00:00:00Z", "--lists", "one"};
       }},
      {"open, 8 lists",
       [&](int) {
         return withLists({floor, "open"}, eightArgs);
       },
       [&](int) {
         return Args{helper, "open", "--lists", eight};
       }},
      {"completed, 8 lists",
       [&](int) {
         return withLists({floor, "completed", "20240101T000000Z"}, eightArgs);
       },
       [&](int) {
         return Args{helper, "completed", "--since", "2024-01-01T00:00:00Z", "--lists", eight};
       }},
      {"open, " + std::to_string(o.big) + " tasks",
       [&](int) {
         return Args{floor, "open", "big"};
       },
       [&](int) {
         return Args{helper, "open", "--lists", "big"};
       }},
      {"completed, " + std::to_string(o.big) + " tasks",
       [&](int) {
         return Args{floor, "completed", "20240101T000000Z", "big"};
       },
       [&](int) {
         return Args{helper, "completed", "--since", "2024-01-01T00:00:00Z", "--lists", "big"};
       }},
      {"close, list of 200",
       [&](int) {
         return Args{floor, "close", "small", "t" + std::to_string(199 - closes)};
       },
       [&](int) {
         return Args{helper, "close", "--id", "small/t" + std::to_string(closes++)};
       }},
      {"close, list of " + std::to_string(o.big),
       [&](int) {
         return Args{floor, "close", "big", "t" + std::to_string(1000 + closes)};
       },
       [&](int) {
         return Args{helper, "close", "--id", "big/t" + std::to_string(closes++)};
       }},
      {"status", [&](int) { return Args{TRIVIAL_PATH}; },
       [&](int) {
         return Args{helper, "status"};
       }},
  };

  std::printf("%-28s %-9s %10s %10s %7s\n", "workload", "lists", "floor ms", "helper ms", "ratio");
  for (const bool held : {false, true}) {
    pid_t holder = -1;
    if (held) {
      const Args hold = withLists({floor, "hold", "one", "small", "big"}, eightArgs);
      holder = ::fork();
      if (holder == 0) {
        std::vector<char*> a;
        for (const auto& s : hold) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        std::vector<char*> e;
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        ::execve(a[0], a.data(), e.data());
        std::_Exit(127);
      }
      ::sleep(2);  // the holder has opened every list
    }
    for (Workload& w : workloads) {
      if (w.name.find(o.only) == std::string::npos) continue;
      const reminders::bench::PairTimes t =
          reminders::bench::interleaved(w.floor, w.helper, o.runs, env, "eds");
      std::printf("%-28s %-9s %10.1f %10.1f %7.2f%s\n", w.name.c_str(), held ? "held" : "not held",
                  t.floorMs, t.helperMs, t.helperMs / t.floorMs,
                  t.failed ? "  (a run failed)" : "");
      std::fflush(stdout);
    }
    if (holder > 0) {
      ::kill(holder, SIGTERM);
      ::waitpid(holder, nullptr, 0);
    }
  }
  d.stop();
  return 0;
}
