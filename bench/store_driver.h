// What the drivers of the stores behind D-Bus share: their command line, the lists they seed,
// holding their session up for runs by hand, and the interleaved runs of a floor and the helper
// (floor, helper, floor, helper, ...) with their medians.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "spawn.h"

namespace reminders::bench {

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// A list of `open` tasks t0.. and `completed` ones c0.., each with a title and a due day.
inline std::string benchTasks(int open, int completed) {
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

// [--cpus 0,1] [--runs N] [--big N] [--only TEXT] [--hold FILE], over the defaults given.
struct DriverOptions {
  std::string cpus = "0,1";
  int runs = 9;
  int big = 10000;
  std::string only;  // run only the workloads whose name holds this text
};

inline DriverOptions driverOptions(int argc, char** argv, DriverOptions o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--cpus") == 0) o.cpus = argv[i + 1];
    if (std::strcmp(argv[i], "--runs") == 0) o.runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--big") == 0) o.big = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) o.only = argv[i + 1];
  }
  return o;
}

struct PairTimes {
  double floorMs = 0, helperMs = 0;
  bool failed = false;  // a run of either did not exit 0
};

// Runs the floor's and the helper's arguments for run `k` in turn, `runs` times after one that
// warms up and is not counted, with `env`; their standard error goes to /tmp/NAME-bench-*.err,
// the helper's answer to /tmp/NAME-bench-helper.out.
inline PairTimes interleaved(const std::function<Args(int)>& floor,
                             const std::function<Args(int)>& helper, int runs, const Args& env,
                             const std::string& name) {
  const std::string floorErr = "/tmp/" + name + "-bench-floor.err";
  const std::string helperOut = "/tmp/" + name + "-bench-helper.out";
  const std::string helperErr = "/tmp/" + name + "-bench-helper.err";
  std::vector<double> f, h;
  PairTimes t;
  for (int k = 0; k <= runs; ++k) {
    const Sample fs = spawnOnce(floor(k), env, "/dev/null", floorErr.c_str());
    const Sample hs = spawnOnce(helper(k), env, helperOut.c_str(), helperErr.c_str());
    if (fs.exitStatus != 0 || hs.exitStatus != 0) t.failed = true;
    if (k == 0) continue;
    f.push_back(fs.seconds * 1000);
    h.push_back(hs.seconds * 1000);
  }
  t.floorMs = median(f);
  t.helperMs = median(h);
  return t;
}

// With --hold FILE on the command line: writes FILE, a shell script that exports `env` and sets
// each of `names` (the lists' ids, for the helper's --lists), then waits until standard input
// ends, keeping the driver's session up for looking at single runs by hand (strace, perf).
// False, doing nothing, without --hold.
inline bool holdIfAsked(int argc, char** argv, const Args& env,
                        const std::vector<std::pair<std::string, std::string>>& names) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--hold") != 0) continue;
    std::ofstream script(argv[i + 1]);
    for (const std::string& e : env) script << "export '" << e << "'\n";
    for (const auto& [name, value] : names) script << name << "='" << value << "'\n";
    script.close();
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return true;
  }
  return false;
}

}  // namespace reminders::bench
