// Which files a program's dynamic loader loaded, from the loader's own account: glibc's
// LD_DEBUG=files, written to files of their own (LD_DEBUG_OUTPUT) so that the program's standard
// error stays its own. It shows what a dlopen found, which a test cannot see otherwise.
#pragma once

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/text_files.h"

namespace reminders::testing {

// The variables that make the dynamic loader of a run account for the files it loads, in a file
// `stem`.PID for each process.
inline std::vector<std::string> loaderAccountEnvironment(const std::filesystem::path& stem) {
  return {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + stem.string()};
}

// The files named `name` that the processes accounted for in `stem`.PID loaded, each as its
// canonical path. A file the loader tried and did not find has a "dynamically loaded by" line
// alone; one it loaded, a link map too.
inline std::set<std::string> loadedFiles(const std::filesystem::path& stem,
                                         const std::string& name) {
  namespace fs = std::filesystem;
  const std::regex loaded("file=(\\S*/" + std::regex_replace(name, std::regex("[.+]"), "\\$&") +
                          ") \\[[0-9]+\\];  generating link map");
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(stem.parent_path())) {
    if (!entry.path().filename().string().starts_with(stem.filename().string() + ".")) continue;
    const std::string account = readFile(entry.path());
    for (std::sregex_iterator it(account.begin(), account.end(), loaded), end; it != end; ++it) {
      std::error_code error;
      const fs::path file = fs::canonical((*it)[1].str(), error);
      files.insert(error ? (*it)[1].str() : file.string());
    }
  }
  return files;
}

}  // namespace reminders::testing
