// Running one program as the benchmarks' drivers do: its output to files, its wall time, CPU
// time and peak memory measured.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace reminders::bench {

struct Sample {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of the process and its threads
  long maxRssKb = 0;
  int exitStatus = -1;  // -1 when it could not start or did not exit normally
};

using Args = std::vector<std::string>;

// Pins this process, and so every program it starts, to the CPUs of a list such as "0,1";
// false when the system refuses.
inline bool pinToCpus(const std::string& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  size_t at = 0;
  while (at < cpus.size()) {
    size_t comma = cpus.find(',', at);
    if (comma == std::string::npos) comma = cpus.size();
    CPU_SET(std::atoi(cpus.substr(at, comma - at).c_str()), &set);
    at = comma + 1;
  }
  return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// Runs `args` (the program found on PATH unless it names a path) with exactly `env`, standard
// output and error written to `out` and `err`, and waits for it.
inline Sample spawnOnce(const Args& args, const Args& env, const char* out, const char* err) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  Sample s;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return s;
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  s.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  s.maxRssKb = usage.ru_maxrss;
  s.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s;
}

}  // namespace reminders::bench
