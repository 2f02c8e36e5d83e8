// How long the helper waits for the store's asynchronous answers.
#pragma once

#include <chrono>

namespace reminders {

struct Deadlines {
  // The access request, counted from the return of the request call.
  std::chrono::nanoseconds accessRequest;
  // A reminder query, counted from the return of the fetch call.
  std::chrono::nanoseconds fetch;
};

// The deadlines of the shipped helper; tests pass shorter ones.
inline constexpr Deadlines kProductionDeadlines{std::chrono::seconds(120),
                                                std::chrono::seconds(15)};

}  // namespace reminders
