// jsonSafe and the answer writer, as the host sees the answer: one line of compact JSON that
// carries the text exactly, or the fixed fallback line when a text cannot be encoded.
//
// The first byte picks the answer: a success whose record holds the text made JSON-safe, an
// error whose message is the raw text, or an array answer of the text's '|'-separated pieces,
// every other piece raw. The rest of the input is the text, two bytes per UTF-16 unit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "answer/answer.h"
#include "answer/json_safe.h"
#include "fuzz/support/forked_run.h"
#include "text/utf.h"

namespace reminders::fuzz {
namespace {

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Which units of `t` are surrogates without their partner.
std::vector<bool> unpaired(const Text& t) {
  std::vector<bool> out(t.size(), false);
  for (size_t i = 0; i < t.size(); ++i) {
    if (isHigh(t[i]) && i + 1 < t.size() && isLow(t[i + 1])) {
      ++i;
    } else if (isHigh(t[i]) || isLow(t[i])) {
      out[i] = true;
    }
  }
  return out;
}

bool anyUnpaired(const Text& t) {
  for (const bool u : unpaired(t)) {
    if (u) return true;
  }
  return false;
}

void checkJsonSafe(const Text& text, const Text& safe) {
  const std::vector<bool> bad = unpaired(text);
  bool ok = safe.size() == text.size();
  for (size_t i = 0; ok && i < text.size(); ++i) ok = safe[i] == (bad[i] ? u'\uFFFD' : text[i]);
  if (ok) return;
  std::fprintf(stderr, "jsonSafe changed more or less than the unpaired surrogates\n");
  std::abort();
}

std::vector<Text> pieces(const Text& text) {
  std::vector<Text> out(1);
  for (const char16_t c : text) {
    if (c == u'|') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// The text a JSON string of the answer must hold for `t`: its UTF-8.
std::string utf8Of(const Text& t) { return encodeUtf8(t).value(); }

struct Input {
  unsigned mode = 0;
  Text text;
};

Input decode(std::string_view data) {
  Input in;
  in.mode = static_cast<unsigned char>(data[0]) % 3;
  for (size_t i = 1; i + 1 < data.size(); i += 2) {
    in.text.push_back(char16_t(static_cast<unsigned char>(data[i]) |
                               (static_cast<unsigned char>(data[i + 1]) << 8)));
  }
  return in;
}

void answerInChild(std::string_view payload) {
  const Input in = decode(payload);
  if (in.mode == 0) ok(Json{{"title", jsonText(jsonSafe(in.text))}});
  if (in.mode == 1) fail("failed", in.text);
  const std::vector<Text> parts = pieces(in.text);
  ArrayAnswer answer(parts.size(), 16);
  for (size_t i = 0; i < parts.size(); ++i) {
    answer.append(Json{{"title", jsonText(i % 2 == 0 ? jsonSafe(parts[i]) : parts[i])}});
  }
  answer.finish();
}

const bool kServer = startForkServer(&answerInChild);

}  // namespace
}  // namespace reminders::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace reminders;
  using namespace reminders::fuzz;
  if (size == 0) return 0;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const auto [mode, text] = decode(payload);

  const Text safe = jsonSafe(text);
  checkJsonSafe(text, safe);

  const std::vector<Text> parts = pieces(text);
  const ChildResult r = runCounted(payload);
  requireOneAnswer(r);

  bool fallbackExpected = false;
  if (mode == 1) fallbackExpected = anyUnpaired(text);
  for (size_t i = 1; mode == 2 && i < parts.size(); i += 2) {
    fallbackExpected = fallbackExpected || anyUnpaired(parts[i]);
  }
  require((r.out == kFallbackLine) == fallbackExpected,
          fallbackExpected ? "a text that cannot be encoded was answered"
                           : "an encodable answer gave the fallback line",
          r);
  if (fallbackExpected) return 0;

  const Json answer = Json::parse(r.out.substr(0, r.out.size() - 1));
  if (mode == 0) {
    require(r.exitStatus == 0 && answer["data"]["title"] == utf8Of(safe),
            "the success answer does not carry the JSON-safe text", r);
  } else if (mode == 1) {
    require(r.exitStatus == 1 && answer["code"] == "failed" && answer["message"] == utf8Of(text),
            "the error answer does not carry the text", r);
  } else {
    bool same =
        r.exitStatus == 0 && answer["data"].is_array() && answer["data"].size() == parts.size();
    for (size_t i = 0; same && i < parts.size(); ++i) {
      same = answer["data"][i]["title"] == utf8Of(i % 2 == 0 ? jsonSafe(parts[i]) : parts[i]);
    }
    require(same, "the array answer does not carry every piece in order", r);
  }
  return 0;
}
