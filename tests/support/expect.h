// Checks of a child run as the host sees it.
#pragma once

#include <gtest/gtest.h>

#include "support/child_run.h"

namespace reminders::testing {

// The run printed exactly `line` plus one line feed, nothing on standard error, and exited with
// `exitStatus`.
inline void expectAnswer(const ChildResult& r, const std::string& line, int exitStatus) {
  EXPECT_EQ(r.out, line + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, exitStatus);
}

inline std::string badArgs(const std::string& message) {
  return R"({"ok":false,"code":"bad-args","message":")" + message + R"("})";
}

// The answers of a change command (close, reopen, forward): done, no such reminder, a list that
// cannot be changed, a save the store refused without saying why.
inline constexpr const char* kChanged = R"({"ok":true,"data":{"ok":true}})";
inline constexpr const char* kNotFound =
    R"({"ok":false,"code":"not-found","message":"That reminder is no longer in Reminders."})";
inline constexpr const char* kReadOnly =
    R"({"ok":false,"code":"read-only","message":"That Reminders list cannot be changed."})";
inline constexpr const char* kNotSaved =
    R"({"ok":false,"code":"failed","message":"Reminders did not save the change."})";

// A store that did not answer in time, and the status of a helper without access to its store.
inline constexpr const char* kTimeout =
    R"({"ok":false,"code":"timeout","message":"Reminders did not answer in time."})";
inline constexpr const char* kStatusDeniedAnswer = R"({"ok":true,"data":{"status":"denied"}})";

inline constexpr const char* kDenied =
    R"({"ok":false,"code":"denied","message":"Quorvel does not have access to Reminders."})";
inline constexpr const char* kNotDetermined =
    R"({"ok":false,"code":"not-determined","message":"Quorvel has not been given access to Reminders yet."})";

}  // namespace reminders::testing
