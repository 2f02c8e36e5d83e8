#include "answer/answer.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "os/io.h"
#include "text/utf.h"

namespace reminders {
namespace {

// Writes the encoded answer and its line feed, and ends the process.
[[noreturn]] void emitLine(std::string& line, int exitStatus) {
  line.push_back('\n');
  // A reader that went away must not turn the answer's exit status into a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // The result of writing is not examined: the exit status belongs to the answer.
  (void)os::writeAll(STDOUT_FILENO, line);
  // _Exit: no static destructor may run while a store thread might still be alive.
  std::_Exit(exitStatus);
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

void emitRecordArray(const std::function<bool(std::string& out)>& appendNext) {
  // Big enough that the writes cost little beside the encoding, small enough to stay in cache.
  constexpr size_t kPiece = 1 << 16;
  std::signal(SIGPIPE, SIG_IGN);
  std::string piece(kArrayAnswerOpening);
  piece.reserve(kPiece + 4096);
  bool first = true;
  for (;;) {
    const size_t before = piece.size();
    if (!first) piece.push_back(',');
    if (!appendNext(piece)) {
      piece.resize(before);
      break;
    }
    first = false;
    if (piece.size() >= kPiece) {
      (void)os::writeAll(STDOUT_FILENO, piece);
      piece.clear();
    }
  }
  piece.append("]}");
  emitLine(piece, 0);
}

void ok(Json data) { emitObject(Json{{"ok", true}, {"data", std::move(data)}}, 0); }

void fail(AnswerCode code, const OptText& message) {
  emitObject(Json{{"ok", false},
                  {"code", std::string(code.text())},
                  {"message", jsonText(message.value_or(Text()))}},
             1);
}

}  // namespace reminders
