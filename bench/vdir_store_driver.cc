// The local store's benchmark. Runs the built helper as its host does and sets every workload
// beside its floor, measured in the same sitting and interleaved with it (floor, helper, floor,
// helper, ...), and prints medians and their ratio:
//   floor1   vdir_floor reading every file of the store once, on one thread
//   floor2   the same read on two threads, each on a core of its own (the best two cores can do)
//   lfloor   vdir_floor --first: each list's entries read 4 KB at a time up to its first item,
//            and that item read (what showing the lists needs at least)
//   wfloor   vdir_floor --write: read one file, write a temporary file, fsync, rename, fsync
//            the folder
//   trivial  an empty C program, linked static (no dynamic loader)
// Beside each time stands its median CPU time over wall time (2 for a process that kept both
// cores busy throughout), and at the end of each row the load average of the machine.
// The stores are generated once under /tmp/reminders-bench (or --base DIR) by vdir_gen and kept
// for later runs.
// Every process (floors and helper alike) runs on the same two cores: the driver pins itself
// as `taskset -c CPUS` would and the children inherit that, without taskset's own start-up in
// the times. Answers go to /dev/null in the timed runs; the warm-up run of each workload writes
// its answer to a file, to check it and to report its size beside the helper's peak memory.
// (The kernel starts a spawned child's peak at the driver's own resident size, so a peak of a
// few MB is the driver's, not the helper's.)
//   vdir_store_driver [--cpus 0,1] [--runs N] [--realistic N] [--memory] [--helper PATH]
//                     [--base DIR] [SIZES...]
// SIZES are the item counts of the one-list stores (1000 10000 100000 by default). --realistic
// sets the size of the store of realistic files in 50 lists of 3 accounts (100000 by default, 0
// for none). --memory runs only the queries of the one-list stores and their peak memory (for
// sizes whose other rows take long). --helper runs another build of the helper (an older one,
// to compare) in place of this build's.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "spawn.h"

namespace {

// The item every save workload changes: the generator's first reminder, open and without a due.
constexpr const char* kSavedItem = "00000000-4e2a-4c1b-9f3d-000000000000";

using reminders::bench::Args;
using reminders::bench::Sample;
using reminders::bench::spawnOnce;

long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The load average of the last minute.
double loadAverage() {
  double load = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

struct Options {
  std::vector<int> sizes;
  int runs = 7;
  int realistic = 100000;
  bool memoryOnly = false;
  std::string cpus = "0,1";
  std::string helper = HELPER_PATH;
  std::string base = "/tmp/reminders-bench";
};

struct Store {
  std::string dir;  // XDG_DATA_HOME of the runs
  std::string root;
  Args env;
};

// The store NAME, generated with the given vdir_gen options unless it is already there.
bool prepare(const std::string& base, const std::string& name, int count, const Args& genOptions,
             Store& store) {
  store.dir = base + "/" + name;
  store.root = store.dir + "/reminders";
  store.env = {"XDG_DATA_HOME=" + store.dir, "HOME=" + store.dir, "TZ=UTC", "LANG=C.UTF-8",
               "PATH=/usr/bin:/bin"};
  const std::string marker = store.dir + "/generated";
  if (::access(marker.c_str(), F_OK) == 0) return true;
  std::fprintf(stderr, "generating %s ...\n", store.dir.c_str());
  std::string command = "rm -rf '" + store.dir + "' && mkdir -p '" + store.dir + "' && '" +
                        VDIR_GEN_PATH + "' '" + store.root + "' " + std::to_string(count);
  for (const auto& o : genOptions) command += " " + o;
  command += " && touch '" + marker + "'";
  return std::system(command.c_str()) == 0;
}

class Table {
 public:
  explicit Table(int runs) : runs_(runs) {
    std::printf("%-44s | %-7s %8s %5s | %9s %5s %7s | %-14s | %7s %8s | %5s\n", "workload", "floor",
                "ms", "cpu/w", "helper ms", "cpu/w", "x floor", "goal", "peak MB", "answer MB",
                "load");
    std::printf("%s\n", std::string(134, '-').c_str());
  }

  // Runs the floor and the helper (cycling through `helper` when it holds several command
  // lines) `runs` times each, interleaved, after one warm-up run of each, and prints their row.
  void row(const std::string& workload, const std::string& floorName, const Args& floor,
           const std::vector<Args>& helper, const Store& store, int expectedExit,
           const std::string& goal) {
    const std::string answer = store.dir + "/answer";
    const std::string errors = store.dir + "/errors";
    spawnOnce(floor, store.env, "/dev/null", "/dev/null");
    const Sample warm = spawnOnce(helper[0], store.env, answer.c_str(), errors.c_str());
    const long answerBytes = fileSize(answer);
    bool faulty = warm.exitStatus != expectedExit || fileSize(errors) != 0;
    std::vector<double> floorTimes, floorCpu, helperTimes, helperCpu;
    long peakKb = warm.maxRssKb;
    for (int r = 0; r < runs_; ++r) {
      const Sample f = spawnOnce(floor, store.env, "/dev/null", "/dev/null");
      floorTimes.push_back(f.seconds);
      floorCpu.push_back(f.cpuSeconds / f.seconds);
      faulty = faulty || f.exitStatus != 0;
      const Sample s =
          spawnOnce(helper[(r + 1) % helper.size()], store.env, "/dev/null", errors.c_str());
      helperTimes.push_back(s.seconds);
      helperCpu.push_back(s.cpuSeconds / s.seconds);
      peakKb = std::max(peakKb, s.maxRssKb);
      faulty = faulty || s.exitStatus != expectedExit || fileSize(errors) != 0;
    }
    const double f = median(floorTimes), h = median(helperTimes);
    std::printf("%-44s | %-7s %8.2f %5.2f | %9.2f %5.2f %7.2f | %-14s | %7.1f %8.2f | %5.1f%s\n",
                workload.c_str(), floorName.c_str(), f * 1e3, median(floorCpu), h * 1e3,
                median(helperCpu), h / f, goal.c_str(), peakKb / 1024.0, answerBytes / 1048576.0,
                loadAverage(), faulty ? "  (unexpected exit status or stderr)" : "");
    std::fflush(stdout);
    lastPeakKb_ = peakKb;
    lastAnswerBytes_ = answerBytes;
  }

  // The peak memory of the last row against 32 MB + 1.5 x its answer.
  void memoryRow(const std::string& workload) {
    const double answerMb = lastAnswerBytes_ / 1048576.0;
    const double limit = 32 + 1.5 * answerMb;
    std::printf("%-44s | %-7s %8s %5s | %9s %5s %7.2f | %-14s | %7.1f %8.2f | %5.1f\n",
                workload.c_str(), "32+1.5a", "", "", "", "", lastPeakKb_ / 1024.0 / limit, "<= 1",
                lastPeakKb_ / 1024.0, answerMb, loadAverage());
    std::fflush(stdout);
  }

 private:
  int runs_;
  long lastPeakKb_ = 0;
  long lastAnswerBytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--cpus" && i + 1 < argc) {
      o.cpus = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--helper" && i + 1 < argc) {
      o.helper = argv[++i];
    } else if (a == "--realistic" && i + 1 < argc) {
      o.realistic = std::atoi(argv[++i]);
    } else if (a == "--base" && i + 1 < argc) {
      o.base = argv[++i];
    } else if (a == "--memory") {
      o.memoryOnly = true;
    } else {
      o.sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (o.sizes.empty()) o.sizes = {1000, 10000, 100000};
  if (!reminders::bench::pinToCpus(o.cpus)) {
    std::fprintf(stderr, "could not pin to cpus %s\n", o.cpus.c_str());
    return 1;
  }
  ::mkdir(o.base.c_str(), 0700);
  std::printf("cpus %s, %d interleaved runs per row, medians\n", o.cpus.c_str(), o.runs);
  Table table(o.runs);
  const std::string helper = o.helper, floor = VDIR_FLOOR_PATH, trivial = TRIVIAL_PATH;

  if (!o.memoryOnly) {
    Store spread;
    if (!prepare(o.base, "spread-1000", 1000, {"--lists", "1000"}, spread)) return 1;
    table.row("status", "trivial", {trivial}, {{helper, "status"}}, spread, 0, "<= 1.3");
    table.row("refused command line", "trivial", {trivial}, {{helper, "open", "--nope", "1"}},
              spread, 1, "<= 1.3");
    table.row("open, 1000 items in 1000 lists", "floor1", {floor, spread.root}, {{helper, "open"}},
              spread, 0, "<= 2");

    // One list of 2,000 among 50 such lists, and all 50 of them shown.
    Store many;
    if (!prepare(o.base, "lists-50x2000", 100000, {"--lists", "50"}, many)) return 1;
    const std::string named = "personal/list-0007";
    const Args listFloor2 = {floor, "--list", many.root + "/" + named, "2"};
    table.row("floor2, one list of 2000 of 50", "floor1",
              {floor, "--list", many.root + "/" + named}, {listFloor2}, many, 0, "");
    table.row("open --lists, one list of 2000 of 50", "floor2", listFloor2,
              {{helper, "open", "--lists", named}}, many, 0, "<= 1.1");
    table.row("completed --lists, one list of 2000 of 50", "floor2", listFloor2,
              {{helper, "completed", "--lists", named, "--since", "2000-01-01T00:00:00Z"}}, many, 0,
              "<= 1.1");
    table.row("lists, 50 lists of 2000", "lfloor", {floor, "--first", many.root},
              {{helper, "lists"}}, many, 0, "<= 5 ms");
  }

  for (const int n : o.sizes) {
    const std::string count = std::to_string(n);
    Store one;
    if (!prepare(o.base, "one-" + count, n, {}, one)) return 1;
    const Args floor1 = {floor, one.root}, floor2 = {floor, one.root, "2"};
    if (!o.memoryOnly)
      table.row("floor2, one list, " + count, "floor1", floor1, {floor2}, one, 0, "");
    table.row("open, one list, " + count, "floor2", floor2, {{helper, "open"}}, one, 0, "<= 1.1");
    table.memoryRow("peak memory, open, one list, " + count);
    table.row("completed --since, one list, " + count, "floor2", floor2,
              {{helper, "completed", "--since", "2024-03-15T00:00:00Z"}}, one, 0, "<= 1.1");
    table.memoryRow("peak memory, completed, one list, " + count);
    if (o.memoryOnly) continue;
    table.row("lists, one list of " + count, "lfloor", {floor, "--first", one.root},
              {{helper, "lists"}}, one, 0, "<= 5 ms");
    const std::string listDir = one.root + "/personal/tasks";
    const std::string id = std::string("personal/tasks/") + kSavedItem;
    const Args wfloor = {floor, "--write", listDir, std::string(kSavedItem) + ".ics"};
    table.row("close / reopen, list of " + count, "wfloor", wfloor,
              {{helper, "close", "--id", id}, {helper, "reopen", "--id", id}}, one, 0, "<= 1.5");
    spawnOnce({helper, "reopen", "--id", id}, one.env, "/dev/null", "/dev/null");
    table.row("forward, list of " + count, "wfloor", wfloor,
              {{helper, "forward", "--id", id, "--due", "2024-05-01"},
               {helper, "forward", "--id", id, "--due", "2024-05-02"}},
              one, 0, "<= 1.5");
  }

  if (o.realistic > 0 && !o.memoryOnly) {
    // Files as calendar programs write them, in 50 lists of 3 accounts.
    const std::string count = std::to_string(o.realistic);
    Store real;
    if (!prepare(o.base, "real-" + count + "-50x3", o.realistic,
                 {"--realistic", "--lists", "50", "--accounts", "3"}, real)) {
      return 1;
    }
    const Args realFloor1 = {floor, real.root}, realFloor2 = {floor, real.root, "2"};
    table.row("floor2, realistic 1.7 KB files, " + count, "floor1", realFloor1, {realFloor2}, real,
              0, "");
    table.row("open, realistic, " + count, "floor2", realFloor2, {{helper, "open"}}, real, 0,
              "<= 1.15");
    table.memoryRow("peak memory, open, realistic, " + count);
    table.row("completed --since 2000, realistic, " + count, "floor2", realFloor2,
              {{helper, "completed", "--since", "2000-01-01T00:00:00Z"}}, real, 0, "<= 1.15");
    table.row("lists, realistic, 50 lists", "lfloor", {floor, "--first", real.root},
              {{helper, "lists"}}, real, 0, "<= 5 ms");
  }
  return 0;
}
