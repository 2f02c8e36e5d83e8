// Value types that cross the store seam.
#pragma once

#include <cstdint>

#include "text/text.h"
#include "time/date_components.h"
#include "time/instant.h"

namespace reminders {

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
// Not one of EventKit's: the store did not answer the question within its bound (a backend that
// asks a daemon, and bounds the question). Read as the "timeout" answer, not as a status.
inline constexpr int64_t kStatusNoAnswer = INT64_MIN;

// An error the store hands back; only its readable description is used.
struct StoreError {
  // Absent when the error has no description; an empty description is kept apart from absent.
  OptText localizedDescription;
  // The store did not answer within the bound of the call (a backend that bounds its calls).
  bool timedOut = false;
};

}  // namespace reminders
