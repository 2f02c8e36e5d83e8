/*
 * Turns directory entries into the names the store uses, and identifiers back into such names. The
 * listing functions filter what forEachEntry or forEachEntryWhile hands them, and an entry that
 * fails the filter is passed over without failing the listing. In the other direction listPath and
 * itemPath both go through parts, which checks the text alone and never touches the disk.
 */
#include "store/vdir/layout.h"

#include <algorithm>

#include "store/vdir/directory.h"
#include "store/vdir/file_read.h"
#include "text/utf.h"
#include "text/white_space.h"

namespace reminders::vdir {
namespace {

constexpr std::string_view kItemSuffix = ".ics";
// The most bytes a displayname file may hold; a longer one counts as absent.
constexpr size_t kMaxDisplayNameBytes = 64 * 1024;

// Names are checked by the hundred thousand; most are ASCII and need no decoding.
bool validUtf8(std::string_view s) {
  // The first byte outside ASCII settles the result: the whole string is then decoded from its
  // start.
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return decodeUtf8(s).has_value();
  }
  return true;
}

std::string_view stripped(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// A NUL would end the name early once it is passed to the system as a C string.
bool validPart(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.find('\0') == std::string_view::npos;
}

std::optional<std::vector<std::string>> parts(const Text& identifier, size_t count) {
  const auto bytes = encodeUtf8(identifier);
  if (!bytes) return std::nullopt;
  std::vector<std::string> out;
  size_t at = 0;
  // With count 3, "a/b" ends the loop with two pieces and is refused by the size check below,
  // while "a/b/" yields an empty third piece and is refused here. Checking the size on each pass
  // stops at the first surplus piece.
  for (;;) {
    const size_t slash = bytes->find('/', at);
    out.push_back(bytes->substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (!validPart(out.back()) || out.size() > count) return std::nullopt;
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  // The dot rule covers the account alone; a list or item name may start with one.
  if (out.size() != count || out[0].front() == '.') return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> rootFromEnvironment(const char* xdgDataHome, const char* home) {
  // An empty value fails this test like a relative one, so HOME is tried next.
  if (xdgDataHome != nullptr && xdgDataHome[0] == '/')
    return std::string(xdgDataHome) + "/reminders";
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/reminders";
  return std::nullopt;
}

Outcome directoriesIn(int dir, HiddenNames hidden, std::vector<std::string>& names) {
  names.clear();
  const Outcome listed = forEachEntry(dir, [&](std::string_view name, EntryType type) {
    if (type != EntryType::kDirectory || (hidden == HiddenNames::kSkip && name.front() == '.') ||
        !validUtf8(name))
      return;
    names.emplace_back(name);
  });
  // Sorted even when the listing failed, with the names read until then.
  std::sort(names.begin(), names.end());
  return listed;
}

void NameList::add(std::string_view name) {
  bytes_.append(name);
  // Each end is also the next name's start: adding "ab" and "c" stores 2 and 3. The offsets have
  // 32 bits, so all names together must stay below 4 GiB.
  ends_.push_back(static_cast<uint32_t>(bytes_.size()));
}

Outcome forEachItemNameWhile(int dir, const std::function<bool(std::string_view)>& f) {
  return forEachEntryWhile(dir, [&](std::string_view name, EntryType type) {
    if (type != EntryType::kRegular || name.size() <= kItemSuffix.size() ||
        !name.ends_with(kItemSuffix)) {
      return true;
    }
    const std::string_view stem = name.substr(0, name.size() - kItemSuffix.size());
    // "..ics" and "...ics" would have identifiers that name nothing.
    if (stem == "." || stem == "..") return true;
    // A name that is not UTF-8 gives true, which skips it and goes on; only f can stop the walk
    // here.
    return !validUtf8(stem) || f(stem);
  });
}

Outcome forEachItemName(int dir, const std::function<void(std::string_view)>& f) {
  return forEachItemNameWhile(dir, [&](std::string_view stem) {
    f(stem);
    return true;
  });
}

Outcome titleOf(int dir, const std::string& name, std::string& title) {
  // Set first, so that each early return below leaves the directory's name as the title.
  title = name;
  std::string content;
  if (Outcome read = readFileAt(dir, "displayname", kMaxDisplayNameBytes, content); !read.ok()) {
    // A title the helper may not read is no reason to hide the list: it goes by its name.
    if (unusableFile(read) || read.denied()) return Outcome();
    return read.within("Could not read the title of \"" + name + "\"");
  }
  const std::string_view ascii = stripped(content);
  if (ascii.empty()) return Outcome();
  const std::optional<Text> text = decodeUtf8(ascii);
  if (!text) return Outcome();
  // Line ends and the space separators (no-break and ideographic spaces among them) around it.
  const auto blank = [](char16_t u) { return u == u'\n' || u == u'\r' || isWhiteSpace(u); };
  size_t begin = 0, end = text->size();
  while (begin < end && blank((*text)[begin])) ++begin;
  while (end > begin && blank((*text)[end - 1])) --end;
  // Only whole characters were cut from text that decoded properly, so encoding it gives a value.
  if (begin != end) title = *encodeUtf8(text->substr(begin, end - begin));
  return Outcome();
}

std::optional<ListPath> listPath(const Text& identifier) {
  auto p = parts(identifier, 2);
  if (!p) return std::nullopt;
  return ListPath{std::move((*p)[0]), std::move((*p)[1])};
}

std::optional<ItemPath> itemPath(const Text& identifier) {
  auto p = parts(identifier, 3);
  if (!p) return std::nullopt;
  return ItemPath{std::move((*p)[0]), std::move((*p)[1]), std::move((*p)[2])};
}

}  // namespace reminders::vdir
