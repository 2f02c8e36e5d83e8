// Value types that cross the store seam.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace reminders {

// A text as the store keeps it: UTF-16 code units, surrogates not necessarily paired.
using Text = std::u16string;
// A text the store may not supply.
using OptText = std::optional<std::u16string>;

// An absolute point in time, microseconds since the Unix epoch (UTC).
using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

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

// The entity type passed wherever the store asks which kind of item is meant.
inline constexpr int64_t kEntityTypeReminder = 1;
// The bit of a list's allowed entity types that says it can hold reminders.
inline constexpr uint64_t kEntityMaskReminder = 1u << 1;

// The status integers the store reports for the helper's access to reminders.
inline constexpr int64_t kStatusNotDetermined = 0;
inline constexpr int64_t kStatusRestricted = 1;
inline constexpr int64_t kStatusDenied = 2;
inline constexpr int64_t kStatusAuthorized = 3;
inline constexpr int64_t kStatusWriteOnly = 4;

// An error the store hands back; only its readable description is used.
struct StoreError {
  // Absent when the error has no description; an empty description is kept apart from absent.
  OptText localizedDescription;
};

}  // namespace reminders
