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

inline constexpr const char* kDenied =
    R"({"ok":false,"code":"denied","message":"Quorvel does not have access to Reminders."})";
inline constexpr const char* kNotDetermined =
    R"({"ok":false,"code":"not-determined","message":"Quorvel has not been given access to Reminders yet."})";

}  // namespace reminders::testing
