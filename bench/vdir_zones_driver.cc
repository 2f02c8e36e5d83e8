// Time zones in the local store, two measurements, each run on two cores (`taskset -c 0,1`) and
// reported as the median of five runs beside its floor:
// - start-up: `status` (needs no zone) and `open` of ten small files with zoned dues, against a
//   process that does nothing (/bin/true);
// - a file of many zones: `close` and `open` of one 8.5 MB reminder with 100,000 VTIMEZONEs and
//   100,000 dues in zones of its own, against a program that only reads the file.
//   vdir_zones_driver

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "spawn.h"

namespace {

constexpr const char* kBase = "/tmp/reminders-zones-bench";
constexpr int kRuns = 5;

double spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return reminders::bench::spawnOnce(args, env, "/dev/null", "/dev/null").seconds;
}

// The median of kRuns runs after one to warm the caches, in milliseconds.
double measure(std::vector<std::string> args, const std::vector<std::string>& env) {
  args.insert(args.begin(), {"taskset", "-c", "0,1"});
  spawn(args, env);
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(spawn(args, env));
  std::sort(runs.begin(), runs.end());
  return runs[kRuns / 2] * 1e3;
}

void writeFile(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

void report(const char* what, double ms, double floorMs) {
  std::printf("  %-32s %9.2f ms  x%.1f\n", what, ms, ms / floorMs);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path small = fs::path(kBase) / "small";
  const fs::path many = fs::path(kBase) / "many";
  for (int i = 0; i < 10; ++i) {
    writeFile(small / "reminders/a/l" / ("t" + std::to_string(i) + ".ics"),
              "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:" + std::to_string(i) +
                  "\r\nSUMMARY:T\r\nDUE;TZID=Europe/Berlin:20240310T093000\r\n"
                  "DTSTART:20240309T080000Z\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
  }
  // Zone names repeat: the store keeps at most 32,768 names a file defines itself.
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
  for (int i = 0; i < 100000; ++i) {
    text += "BEGIN:VTIMEZONE\r\nTZID:Zone " + std::to_string(i % 30000) + "\r\nEND:VTIMEZONE\r\n";
  }
  text += "BEGIN:VTODO\r\nUID:u\r\nSUMMARY:Many\r\n";
  for (int i = 0; i < 100000; ++i) {
    text += "DUE;TZID=Zone " + std::to_string(i * 7 % 30000) + ":20240310T093000\r\n";
  }
  text += "END:VTODO\r\nEND:VCALENDAR\r\n";
  const fs::path file = many / "reminders/a/l/many.ics";
  writeFile(file, text);

  const std::vector<std::string> smallEnv = {"XDG_DATA_HOME=" + small.string(), "TZ=Europe/Berlin"};
  const std::vector<std::string> manyEnv = {"XDG_DATA_HOME=" + many.string(), "TZ=UTC"};
  const double nothing = measure({"/bin/true"}, smallEnv);
  std::printf("start-up (floor /bin/true %.2f ms)\n", nothing);
  report("status", measure({HELPER_PATH, "status"}, smallEnv), nothing);
  report("open, 10 files in Europe/Berlin", measure({HELPER_PATH, "open"}, smallEnv), nothing);
  const double read = measure({VDIR_FLOOR_PATH, (many / "reminders").string()}, manyEnv);
  std::printf("one file of 100,000 zones, %.1f MB (floor: reading it, %.2f ms)\n",
              static_cast<double>(fs::file_size(file)) / 1e6, read);
  report("close", measure({HELPER_PATH, "close", "--id", "a/l/many"}, manyEnv), read);
  report("open", measure({HELPER_PATH, "open"}, manyEnv), read);
  return 0;
}
