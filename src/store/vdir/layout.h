// The vdir layout on disk: where the root is, its accounts, their lists and the lists' items,
// their titles, and the identifiers that name them, reached without ever leaving the root.
//
// Below the root nothing is followed through a symbolic link: an account, list or item that is
// a symbolic link is not an entry of the store, wherever it points. The root itself may be one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/outcome.h"
#include "store/types.h"

namespace reminders::vdir {

// Where the store lives: $XDG_DATA_HOME/reminders when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/reminders when HOME is an absolute path; nothing otherwise. Either argument
// may be null (unset).
std::optional<std::string> rootFromEnvironment(const char* xdgDataHome, const char* home);

// The most bytes an item file may hold; a longer one is skipped like a file that does not parse.
inline constexpr size_t kMaxItemBytes = 16 * 1024 * 1024;

// Whether directoriesIn leaves out names starting with a dot.
enum class HiddenNames { kSkip, kKeep };

// The names of the directories directly in `dir` that are valid UTF-8 (not "." or "..", no
// symbolic links), sorted by their bytes; with HiddenNames::kSkip, none starting with a dot.
// Fails when `dir` cannot be listed.
Outcome directoriesIn(int dir, HiddenNames hidden, std::vector<std::string>& names);

// Item names (file names without ".ics") in one buffer, to keep large lists compact.
class NameList {
 public:
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  void add(std::string_view name);

 private:
  std::string bytes_;
  std::vector<uint32_t> ends_;
};

// Calls `f` with the item names of a list directory in directory order. Its items are regular
// files (not symbolic links) named NAME.ics with NAME valid UTF-8 and not empty, "." or "..";
// other files, temporary ones among them, are not items. Fails when `dir` cannot be listed.
Outcome forEachItemName(int dir, const std::function<void(std::string_view)>& f);

// The same until `f` returns false: what is looked for among the first items is found without
// listing a large list whole.
Outcome forEachItemNameWhile(int dir, const std::function<bool(std::string_view)>& f);

// The title of an account or list directory: the content of its "displayname" file with white
// space around it stripped (ASCII white space, line ends and the space separators), when there
// is one of at most 64 KB that the helper may read, valid UTF-8 and not blank
// after stripping; else the directory's name. Fails only when reading the file fails otherwise
// (too many open files, an I/O error).
Outcome titleOf(int dir, const std::string& name, std::string& title);

// An identifier from outside split into the directory and file names it stands for, or nothing
// when it does not name an entry by the layout: exactly two (list) or three (item) parts
// separated by '/', none empty, "." or "..", the account not starting with a dot.
struct ListPath {
  std::string account, list;
};
struct ItemPath {
  std::string account, list, name;  // name without ".ics"
};
std::optional<ListPath> listPath(const Text& identifier);
std::optional<ItemPath> itemPath(const Text& identifier);

}  // namespace reminders::vdir
