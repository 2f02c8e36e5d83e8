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
//   eds_store_driver [--cpus 0,1] [--runs N] [--big N] [--only TEXT]
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "spawn.h"
#include "store/eds/eds_daemons.h"

namespace {

using reminders::bench::Args;
using reminders::bench::spawnOnce;
using reminders::eds::testing::EdsDaemons;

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
  // The floor's and the helper's arguments for run `k` (closes change a different task each run).
  std::function<Args(int)> floor, helper;
};

struct Options {
  std::string cpus = "0,1";
  int runs = 9;
  int big = 10000;
  std::string only;  // run only the workloads whose name holds this text
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--cpus") == 0) o.cpus = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) o.runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--big") == 0) o.big = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) o.only = argv[i + 1];
  }
  if (!reminders::bench::pinToCpus(o.cpus)) {
    std::perror("sched_setaffinity");
    return 1;
  }
  EdsDaemons d;
  d.addList("one", "One", "local-stub", tasks(8, 2));
  std::string eight;
  for (int i = 1; i <= 8; ++i) {
    const std::string uid = "l" + std::to_string(i);
    d.addList(uid, "List " + uid, "local-stub", tasks(8, 2));
    eight += (eight.empty() ? "" : ",") + uid;
  }
  d.addList("small", "Small", "local-stub", tasks(200, 0));
  d.addList("big", "Big", "local-stub", tasks(o.big * 4 / 5, o.big / 5));
  std::string why;
  if (!d.start(why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const Args env = d.environment();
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
      std::vector<double> f, h;
      bool failed = false;
      for (int k = 0; k <= o.runs; ++k) {  // run 0 warms up and is not counted
        const auto fs = spawnOnce(w.floor(k), env, "/dev/null", "/tmp/eds-bench-floor.err");
        const auto hs =
            spawnOnce(w.helper(k), env, "/tmp/eds-bench-helper.out", "/tmp/eds-bench-helper.err");
        if (fs.exitStatus != 0 || hs.exitStatus != 0) failed = true;
        if (k == 0) continue;
        f.push_back(fs.seconds * 1000);
        h.push_back(hs.seconds * 1000);
      }
      const double fm = median(f), hm = median(h);
      std::printf("%-28s %-9s %10.1f %10.1f %7.2f%s\n", w.name.c_str(), held ? "held" : "not held",
                  fm, hm, hm / fm, failed ? "  (a run failed)" : "");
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
