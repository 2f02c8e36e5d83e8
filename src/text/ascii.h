// ASCII letter case, the only case iCalendar names, parameter values and zone identifiers fold:
// bytes outside A-Z and a-z (UTF-8 among them) are left as they are.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace reminders {

constexpr char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// Whether two names are equal without regard to ASCII letter case.
inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

// Whether `name` equals `upper` (upper-case ASCII) without regard to letter case: sameName with
// one side already folded. Inline: the reader asks it several times for every line of every
// file.
// Names are nearly always written in upper case already, and then one comparison of the bytes
// (of a length the compiler knows, for a literal) settles it.
inline bool nameIs(std::string_view name, std::string_view upper) {
  if (name.size() != upper.size()) return false;
  if (std::memcmp(name.data(), upper.data(), upper.size()) == 0) return true;
  for (size_t i = 0; i < name.size(); ++i) {
    if (asciiUpper(name[i]) != upper[i]) return false;
  }
  return true;
}

}  // namespace reminders
