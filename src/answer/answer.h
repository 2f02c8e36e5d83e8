// The one answer line of a run and the end of the process.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "text/text.h"

namespace reminders {

// Members are written in the order they were added ("ok" first), as readers of the answers expect.
using Json = nlohmann::ordered_json;

// The line written when an answer cannot be encoded (81 bytes with its line feed).
inline constexpr std::string_view kFallbackLine =
    "{\"ok\":false,\"code\":\"failed\",\"message\":\"The helper could not encode its answer.\"}\n";

// Every code an error answer carries. A host decides by the code; the message is for people.
inline constexpr std::array<std::string_view, 7> kAnswerCodes{
    "bad-args", "not-determined", "denied", "timeout", "not-found", "read-only", "failed"};

// An error answer's code, checked as the program is compiled: a text that is not one of
// kAnswerCodes makes no AnswerCode, so a fail() with any other code does not compile.
class AnswerCode {
 public:
  // Not explicit, so that fail("bad-args", ...) reads as the code it writes.
  consteval AnswerCode(const char* code) : code_(code) {
    if (std::find(kAnswerCodes.begin(), kAnswerCodes.end(), code_) == kAnswerCodes.end()) {
      throw "not an answer code";  // ends the constant evaluation: a compile error
    }
  }
  constexpr std::string_view text() const { return code_; }

 private:
  std::string_view code_;
};

// A text for the answer. Unpaired surrogates survive as bytes the encoder refuses, so such a
// text makes the answer fail to encode instead of changing silently.
Json jsonText(const Text& text);

// Encodes `answer` compactly, writes it and one line feed to standard output, flushes, and ends
// the process with `exitStatus`; when the answer cannot be encoded, writes kFallbackLine and
// ends with status 1. Every answer ends the process with status 1 when standard output does not
// take the whole line (closed, full), whatever the answer was.
[[noreturn]] void emitObject(const Json& answer, int exitStatus);

// The success answer {"ok":true,"data":data}; exit status 0. Null data is written as null.
[[noreturn]] void ok(Json data = nullptr);

// The success answer whose data is an array, encoded record by record as the records are
// made, so a long answer never exists as a tree of values next to its text. The result is the
// same as ok() given the array: one record that cannot be encoded gives the fallback line.
class ArrayAnswer {
 public:
  // The sizes only reserve room for the line up front.
  explicit ArrayAnswer(size_t expectedRecords = 0, size_t bytesPerRecord = 0);
  void append(const Json& record);
  // The line with the separator for one more record written: the caller appends exactly one
  // encoded record (see json_string.h) to it, and nothing else.
  std::string& nextRecord();
  // Writes {"ok":true,"data":[records]} and ends the process (status 0), or the fallback line.
  [[noreturn]] void finish();

 private:
  std::string line_;
  bool failed_ = false;
};

// The success answer {"ok":true,"data":[records]} for records that cannot fail to encode
// (written by json_string.h's repairing or lenient forms): `next` sets its argument to the next
// encoded record (valid until the next call) and returns true, or returns false after the last.
// The line goes out in pieces as it is made, so it never exists whole in memory; `next` must not
// allocate, since nothing else does once the line has begun (it would have no valid line to end
// with). Exit status 0.
[[noreturn]] void emitRecordArray(const std::function<bool(std::string_view& record)>& next);

// The line written when the helper runs out of memory (written without allocating).
inline constexpr std::string_view kOutOfMemoryLine =
    "{\"ok\":false,\"code\":\"failed\",\"message\":\"The helper ran out of memory.\"}\n";

// Writes kOutOfMemoryLine and ends the process with status 1, allocating nothing; from any
// thread. A thread that finds the answer begun by another waits for that one to end the
// process; the thread that began it ends the process at once (the line it began cannot be
// finished).
[[noreturn]] void answerOutOfMemory() noexcept;

// The error answer {"ok":false,"code":code,"message":message}; exit status 1. A missing message
// is written as the empty text.
[[noreturn]] void fail(AnswerCode code, const OptText& message);

// The constant data of a change that was made (or needed none): {"ok":true}.
inline Json changedData() { return Json{{"ok", true}}; }

}  // namespace reminders
