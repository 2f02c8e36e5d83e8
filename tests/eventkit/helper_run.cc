#include "eventkit/helper_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace reminders::testing {
namespace {

namespace fs = std::filesystem;

// A helper still running after this long is killed, so a hang fails its test quickly.
constexpr unsigned kHelperLimitSeconds = 40;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder for one run, removed when the run is over.
class RunFolder {
 public:
  RunFolder() {
    std::string pattern = (fs::temp_directory_path() / "eventkit-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~RunFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

std::vector<Json> HelperResult::callsOf(const std::string& selector) const {
  std::vector<Json> found;
  for (const auto& c : calls) {
    if (c.value("call", "") == selector) found.push_back(c);
  }
  return found;
}

std::vector<std::string> HelperResult::selectors() const {
  std::vector<std::string> found;
  for (const auto& c : calls) found.push_back(c.value("call", ""));
  return found;
}

HelperResult runHelperBinary(const Json& fixture, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
  RunFolder folder;
  const fs::path fixturePath = folder.path() / "fixture.json";
  const fs::path recordPath = folder.path() / "calls.jsonl";
  const fs::path outPath = folder.path() / "stdout";
  const fs::path errPath = folder.path() / "stderr";
  std::ofstream(fixturePath) << fixture.dump();

  std::map<std::string, std::string> childEnv;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) childEnv[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  childEnv["EVENTKIT_STANDIN_FIXTURE"] = fixturePath.string();
  childEnv["EVENTKIT_STANDIN_RECORD"] = recordPath.string();
  for (const auto& [name, value] : env) childEnv[name] = value;

  std::vector<std::string> argv{REMINDERS_HELPER_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envEntries;
  for (const auto& [name, value] : childEnv) envEntries.push_back(name + "=" + value);
  std::vector<char*> rawArgv, rawEnv;
  for (auto& a : argv) rawArgv.push_back(a.data());
  rawArgv.push_back(nullptr);
  for (auto& e : envEntries) rawEnv.push_back(e.data());
  rawEnv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::alarm(kHelperLimitSeconds);
    ::execve(rawArgv[0], rawArgv.data(), rawEnv.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid");
  }

  HelperResult result;
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  std::istringstream lines(slurp(recordPath));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) result.calls.push_back(Json::parse(line));
  }
  return result;
}

Json codeUnits(const std::u16string& text) {
  Json units = Json::array();
  for (const char16_t u : text) units.push_back(static_cast<unsigned>(u));
  return units;
}

}  // namespace reminders::testing
