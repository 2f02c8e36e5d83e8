#include "text/white_space.h"

#include <unicode/uchar.h>

namespace reminders {

bool isWhiteSpace(char16_t unit) { return unit == u'\t' || u_charType(unit) == U_SPACE_SEPARATOR; }

Text trimWhiteSpace(const Text& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isWhiteSpace(text[begin])) ++begin;
  while (end > begin && isWhiteSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace reminders
