// Runs the built helper, linked with the stand-in EventKit, as its host would: a child process
// with a command line, its own environment, and standard output and error captured.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/child_run.h"

namespace reminders::testing {

// What the run showed the host (out, err, exitStatus, signal) and what the stand-in was asked.
struct HelperResult : ChildResult {
  std::vector<Json> calls;  // what the stand-in recorded, in order

  // The recorded calls of one method (its selector, e.g. "saveReminder:commit:error:").
  std::vector<Json> callsOf(const std::string& selector) const;
  // The selectors of all recorded calls, in order.
  std::vector<std::string> selectors() const;
};

// Runs the helper with `args` after the program name, the stand-in holding `fixture`, in this
// process's environment. `env` adds or replaces environment variables of the child.
HelperResult runHelperBinary(const Json& fixture, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env = {});

// A text as the stand-in takes and records it when it holds an unpaired surrogate: its code units.
Json codeUnits(const std::u16string& text);

}  // namespace reminders::testing
