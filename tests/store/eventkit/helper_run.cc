/*
 * Writes a fixture file, runs the helper on it as a child process and turns the record the child
 * leaves into a HelperResult. Both files live in a temporary folder that runHelperBinary owns, so
 * the record is read before that function returns. The lookup methods then work on the parsed
 * calls alone.
 */
#include "store/eventkit/helper_run.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace reminders::testing {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  // A file that cannot be opened reads as empty, so a run that recorded nothing gives no calls,
  // not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder for the fixture and the record of one run, removed when the run is over.
class RunFolder {
 public:
  RunFolder() {
    // mkdtemp replaces the X's in place, so the pattern needs a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "eventkit-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~RunFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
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
  // The unnamed stream closes at the end of this statement, so the fixture is flushed before the
  // child starts.
  std::ofstream(fixturePath) << fixture.dump();

  std::map<std::string, std::string> childEnv;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) childEnv[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  childEnv["EVENTKIT_STANDIN_FIXTURE"] = fixturePath.string();
  childEnv["EVENTKIT_STANDIN_RECORD"] = recordPath.string();
  // Assigned last, so the caller's values win over inherited ones and even over the two paths
  // above.
  for (const auto& [name, value] : env) childEnv[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : childEnv) entries.push_back(name + "=" + value);

  HelperResult result;
  static_cast<ChildResult&>(result) = runProgram(REMINDERS_HELPER_PATH, args, entries);
  std::istringstream lines(slurp(recordPath));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) result.calls.push_back(Json::parse(line));
  }
  return result;
}

Json codeUnits(const std::u16string& text) {
  Json units = Json::array();
  // The cast stores a number: an unpaired 0xD800 becomes 55296.
  for (const char16_t u : text) units.push_back(static_cast<unsigned>(u));
  return units;
}

}  // namespace reminders::testing
