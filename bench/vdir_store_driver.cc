// The local store's benchmark. For stores of 1,000, 10,000 and 100,000 small reminder files
// (made once under /tmp by vdir_gen) it prints, side by side, the wall time of the floor (a
// program that only opens and reads every file once) and of the helper's `open` and
// `completed --since`, all restricted to two cores with `taskset -c 0,1`, with the helper's
// peak memory and the size of its answer.
//   vdir_store_driver [FILES...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kBase = "/tmp/reminders-bench";
constexpr int kRuns = 5;

struct Run {
  double seconds = 0;
  long maxRssKb = 0;
  long answerBytes = 0;
  int exitStatus = -1;
};

Run spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return run;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  run.maxRssKb = usage.ru_maxrss;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  struct stat st;
  if (::stat(out.c_str(), &st) == 0) run.answerBytes = st.st_size;
  return run;
}

// The median time of kRuns runs after one to warm the caches; the largest peak memory.
Run measure(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& out) {
  spawn(args, env, out);
  std::vector<Run> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(spawn(args, env, out));
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
  Run median = runs[kRuns / 2];
  for (const Run& r : runs) median.maxRssKb = std::max(median.maxRssKb, r.maxRssKb);
  return median;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  ::mkdir(kBase, 0700);
  std::printf("%8s | %10s %7s | %10s %6s %8s %9s | %10s %6s %8s %9s\n", "files", "floor ms",
              "us/file", "open ms", "xfloor", "RSS MB", "answer MB", "done ms", "xfloor", "RSS MB",
              "answer MB");
  for (const int n : sizes) {
    const std::string dir = std::string(kBase) + "/" + std::to_string(n);
    const std::string root = dir + "/reminders";
    const std::string marker = dir + "/generated";
    if (::access(marker.c_str(), F_OK) != 0) {
      const std::string command = "rm -rf '" + dir + "' && mkdir -p '" + dir + "' && '" +
                                  VDIR_GEN_PATH + "' '" + root + "' " + std::to_string(n) +
                                  " && touch '" + marker + "'";
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "could not generate %s\n", root.c_str());
        return 1;
      }
    }
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + dir, "HOME=" + dir, "TZ=UTC",
                                          "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
    const std::string out = dir + "/answer";
    const std::vector<std::string> pin = {"taskset", "-c", "0,1"};
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.begin(), pin.begin(), pin.end());
      return args;
    };
    const Run floor = measure(with({VDIR_FLOOR_PATH, root}), env, out);
    const Run open = measure(with({HELPER_PATH, "open"}), env, out);
    const Run done =
        measure(with({HELPER_PATH, "completed", "--since", "2024-03-15T00:00:00Z"}), env, out);
    if (open.exitStatus != 0 || done.exitStatus != 0) {
      std::fprintf(stderr, "the helper failed (open %d, completed %d)\n", open.exitStatus,
                   done.exitStatus);
    }
    std::printf("%8d | %10.1f %7.2f | %10.1f %6.2f %8.1f %9.2f | %10.1f %6.2f %8.1f %9.2f\n", n,
                floor.seconds * 1e3, floor.seconds * 1e6 / n, open.seconds * 1e3,
                open.seconds / floor.seconds, open.maxRssKb / 1024.0, open.answerBytes / 1048576.0,
                done.seconds * 1e3, done.seconds / floor.seconds, done.maxRssKb / 1024.0,
                done.answerBytes / 1048576.0);
    std::fflush(stdout);
  }
  return 0;
}
