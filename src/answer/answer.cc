#include "answer/answer.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "os/io.h"
#include "text/utf.h"

namespace reminders {
namespace {

// The thread that began the answer (0 before one did): the process writes one answer, and a
// thread that finds another's begun leaves the end of the process to it.
std::atomic<pid_t> answerWriter{0};

// Makes the answer the calling thread's to write. When another thread began it first, this one
// waits for that thread to end the process.
void claimAnswer() {
  pid_t none = 0;
  const pid_t self = ::gettid();
  if (answerWriter.compare_exchange_strong(none, self) || none == self) return;
  for (;;) ::pause();
}

// Writes all of `bytes` to standard output; false when it takes no more (closed, a full disk, a
// file size limit, a reader that went away).
bool writeAll(std::string_view bytes) { return os::writeAll(STDOUT_FILENO, bytes) == 0; }

// Ends the process after the answer went out: with `exitStatus`, or with 1 when standard output
// did not take the whole line (nothing else can be said then). _Exit: no static destructor may
// run while a store thread might still be alive.
[[noreturn]] void endAfterAnswer(bool written, int exitStatus) {
  std::_Exit(written ? exitStatus : 1);
}

// Writes the encoded answer and its line feed, and ends the process.
[[noreturn]] void emitLine(std::string& line, int exitStatus) {
  line.push_back('\n');
  claimAnswer();
  // A reader that went away must not turn the answer's exit status into a signal.
  std::signal(SIGPIPE, SIG_IGN);
  endAfterAnswer(writeAll(line), exitStatus);
}

[[noreturn]] void emitFallback() {
  std::string line(kFallbackLine.substr(0, kFallbackLine.size() - 1));
  emitLine(line, 1);
}

constexpr std::string_view kArrayAnswerOpening = R"({"ok":true,"data":[)";

}  // namespace

Json jsonText(const Text& text) { return Json(encodeUtf8Lossless(text)); }

void emitObject(const Json& answer, int exitStatus) {
  std::string line;
  try {
    line = answer.dump();
  } catch (const Json::exception&) {
    emitFallback();
  }
  emitLine(line, exitStatus);
}

ArrayAnswer::ArrayAnswer(size_t expectedRecords, size_t bytesPerRecord)
    : line_(kArrayAnswerOpening) {
  line_.reserve(kArrayAnswerOpening.size() + expectedRecords * bytesPerRecord + 3);
}

void ArrayAnswer::append(const Json& record) {
  if (failed_) return;
  try {
    std::string encoded = record.dump();
    nextRecord().append(encoded);
  } catch (const Json::exception&) {
    failed_ = true;
    std::string().swap(line_);
  }
}

std::string& ArrayAnswer::nextRecord() {
  if (line_.size() > kArrayAnswerOpening.size()) line_.push_back(',');
  return line_;
}

void ArrayAnswer::finish() {
  if (failed_) emitFallback();
  line_.append("]}");
  emitLine(line_, 0);
}

void emitRecordArray(const std::function<bool(std::string_view& record)>& next) {
  // Big enough that the writes cost little beside the encoding, small enough to stay in cache.
  constexpr size_t kPiece = 1 << 16;
  // Everything the line needs is taken before its first byte goes out: once part of it is
  // written, running out of memory could only leave half a line.
  const std::unique_ptr<char[]> piece(new char[kPiece]);
  claimAnswer();
  std::signal(SIGPIPE, SIG_IGN);
  size_t used = 0;
  bool written = true;
  // Bytes that do not fit go out with what the piece holds; a record bigger than a piece goes
  // out straight from where it is.
  const auto put = [&](std::string_view bytes) {
    if (used + bytes.size() > kPiece) {
      written = written && writeAll(std::string_view(piece.get(), used));
      used = 0;
      if (bytes.size() > kPiece) {
        written = written && writeAll(bytes);
        return;
      }
    }
    std::memcpy(piece.get() + used, bytes.data(), bytes.size());
    used += bytes.size();
  };
  put(kArrayAnswerOpening);
  std::string_view record;
  for (bool first = true; next(record); first = false) {
    if (!first) put(",");
    put(record);
  }
  put("]}\n");
  written = written && writeAll(std::string_view(piece.get(), used));
  endAfterAnswer(written, 0);
}

void answerOutOfMemory() noexcept {
  claimAnswer();
  endAfterAnswer(writeAll(kOutOfMemoryLine), 1);
}

void ok(Json data) { emitObject(Json{{"ok", true}, {"data", std::move(data)}}, 0); }

void fail(AnswerCode code, const OptText& message) {
  emitObject(Json{{"ok", false},
                  {"code", std::string(code.text())},
                  {"message", jsonText(message.value_or(Text()))}},
             1);
}

}  // namespace reminders
