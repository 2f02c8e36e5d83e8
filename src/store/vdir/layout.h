// The vdir layout on disk: the root, its accounts, their lists and the lists' items, reached
// without ever leaving the root.
//
// Below the root nothing is followed through a symbolic link: an account, list or item that is
// a symbolic link is not an entry of the store, wherever it points. The root itself may be one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/types.h"

namespace reminders::vdir {

// Where the store lives: $XDG_DATA_HOME/reminders when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/reminders when HOME is an absolute path; nothing otherwise. Either argument
// may be null (unset).
std::optional<std::string> rootFromEnvironment(const char* xdgDataHome, const char* home);

// An owned file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens the root directory (following a symbolic link there); invalid when that fails.
Fd openRoot(const std::string& root);

// Opens the directory `name` directly in `parent`; invalid when it is missing, not a directory
// or a symbolic link.
Fd openDirectoryAt(int parent, const std::string& name);

// The names of the directories directly in `dir` that are valid UTF-8 (not "." or "..", no
// symbolic links), sorted by their bytes; `skipHidden` also leaves out names starting with a dot.
std::vector<std::string> directoriesIn(int dir, bool skipHidden);

// Item names (file names without ".ics") in one buffer, to keep large lists compact.
class NameList {
 public:
  size_t size() const { return ends_.size(); }
  std::string_view operator[](size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  void add(std::string_view name);
  // Sorts the names by their bytes.
  void sort();

 private:
  std::string bytes_;
  std::vector<uint32_t> ends_;
};

// The items of a list directory: regular files (not symbolic links) named NAME.ics with NAME
// valid UTF-8 and not empty, "." or ".."; other files, temporary ones among them, are not items.
NameList itemsIn(int dir);

// Calls `f` with the item names of a list directory (as itemsIn finds them) in directory order.
void forEachItemName(int dir, const std::function<void(std::string_view)>& f);

// A buffer that reads one file after another without allocating each time.
class FileBuffer {
 public:
  // Reads the whole file `name` directly in `dir` without following a symbolic link. Returns 0
  // or the errno of the failure. `knownRegular` skips the check that it is a regular file, for
  // names the directory itself reported as regular files.
  int readAt(int dir, const char* name, bool knownRegular);
  std::string_view view() const { return std::string_view(data_.get(), size_); }
  // Gives up a large buffer, so one huge file does not keep its memory for the whole query.
  void trim();

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// The name of a save's temporary file: it starts with a dot and does not end in ".ics", so it
// is never taken for an item.
std::string temporaryName(long pid, unsigned serial);

// Removes the temporary files that saves interrupted by a crash left in a list directory. Only
// to be called while holding the list's save lock: a running save keeps its temporary file only
// while it holds that lock.
void removeTemporaryFiles(int dir);

// The title of an account or list directory: the content of its "displayname" file with white
// space around it stripped (ASCII white space, line ends and the space separators), when there
// is one that is valid UTF-8 and not blank after stripping; else the directory's name.
std::string titleOf(int dir, const std::string& name);

// Reads the whole regular file `name` directly in `dir` without following a symbolic link
// into `out`, replacing what it held. Returns 0, or the errno of the failure (ELOOP for a
// symbolic link, EINVAL for a file that is not regular).
int readFileAt(int dir, const char* name, std::string& out);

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
