#include "answer/json_safe.h"

namespace reminders {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isHigh(char16_t u) { return (u & 0xFC00) == 0xD800; }
bool isLow(char16_t u) { return (u & 0xFC00) == 0xDC00; }

}  // namespace

Text jsonSafe(OptText text) {
  if (!text) return Text();
  const Text& in = *text;
  const size_t n = in.size();
  size_t i = 0;
  // Scan without copying until the first unpaired surrogate.
  while (i < n) {
    const char16_t u = in[i];
    if (isHigh(u) && i + 1 < n && isLow(in[i + 1])) {
      i += 2;
      continue;
    }
    if (isHigh(u) || isLow(u)) break;
    ++i;
  }
  if (i == n) return std::move(*text);

  Text copy;
  copy.reserve(n);
  copy.append(in, 0, i);
  while (i < n) {
    const char16_t u = in[i];
    if (isHigh(u) && i + 1 < n && isLow(in[i + 1])) {
      copy.push_back(u);
      copy.push_back(in[i + 1]);
      i += 2;
      continue;
    }
    copy.push_back(isHigh(u) || isLow(u) ? kReplacement : u);
    ++i;
  }
  return copy;
}

}  // namespace reminders
