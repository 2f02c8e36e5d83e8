// Calendar dates broken into fields, any of which may be unset.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace reminders {

// The marker of an integer date component that is not set.
inline constexpr int64_t kUndefinedComponent = std::numeric_limits<int64_t>::max();

// The calendar identifier of the Gregorian calendar in DateComponents::calendar.
inline constexpr const char* kGregorianCalendar = "gregorian";

// Date components as the store and the calendar use them: any field may be undefined.
struct DateComponents {
  int64_t year = kUndefinedComponent;
  int64_t month = kUndefinedComponent;
  int64_t day = kUndefinedComponent;
  int64_t hour = kUndefinedComponent;
  int64_t minute = kUndefinedComponent;
  int64_t second = kUndefinedComponent;
  // IANA time-zone identifier ("Europe/Berlin", "UTC"), or absent.
  std::optional<std::string> timeZone;
  // Calendar identifier (kGregorianCalendar), or absent.
  std::optional<std::string> calendar;

  bool operator==(const DateComponents&) const = default;
};

inline bool isDefined(int64_t component) { return component != kUndefinedComponent; }

}  // namespace reminders
