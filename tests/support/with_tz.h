// Sets TZ for the test process, as a fresh process would read it, for one scope.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "time/system_zone.h"

namespace reminders::testing {

class WithTz {
 public:
  // Sets TZ to `value`, or unsets it when there is none.
  explicit WithTz(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    set(value);
  }
  ~WithTz() { set(saved_); }
  WithTz(const WithTz&) = delete;
  WithTz& operator=(const WithTz&) = delete;

 private:
  static void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("TZ", value->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    reloadProcessZone();
  }
  std::optional<std::string> saved_;
};

}  // namespace reminders::testing
