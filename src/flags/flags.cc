#include "flags/flags.h"

#include <cstring>
#include <string_view>

#include "answer/answer.h"
#include "text/utf.h"

namespace reminders {

FlagMap parseFlags(int argc, const char* const* argv, const FlagSet& allowed) {
  FlagMap flags;
  for (int i = 2; i < argc; i += 2) {
    const std::optional<Text> entry = decodeUtf8(argv[i]);
    if (!entry || entry->size() <= 2 || entry->compare(0, 2, u"--") != 0) {
      // A missing text is shown the way message formatting shows one.
      fail("bad-args", u"Unexpected argument \"" + entry.value_or(u"(null)") + u"\".");
    }
    Text name = entry->substr(2);
    if (!allowed.contains(name)) fail("bad-args", u"Unknown flag \"" + *entry + u"\".");
    if (i + 1 >= argc) fail("bad-args", u"The flag \"" + *entry + u"\" needs a value.");
    flags[std::move(name)] = decodeUtf8(argv[i + 1]).value_or(Text());
  }
  return flags;
}

OptText flagValue(const FlagMap& flags, const Text& name) {
  const auto it = flags.find(name);
  if (it == flags.end()) return std::nullopt;
  return it->second;
}

Text requiredFlag(const FlagMap& flags, const Text& name) {
  const auto it = flags.find(name);
  if (it == flags.end() || it->second.empty()) {
    fail("bad-args", u"The flag \"--" + name + u"\" is required.");
  }
  return it->second;
}

}  // namespace reminders
