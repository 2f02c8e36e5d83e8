// The local store's directories and descriptors: owned descriptors, directories opened without
// following symbolic links, listings, the list's lock and the flush of a directory.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "store/outcome.h"

namespace reminders::vdir {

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
  // Closes the descriptor now, for a caller that must see the error of the close.
  Outcome close();

 private:
  int fd_ = -1;
};

// Opens the root directory (following a symbolic link there).
Outcome openRoot(const std::string& root, Fd& out);

// Opens the directory `name` directly in `parent`; fails when it is missing, not a directory
// (ENOTDIR) or a symbolic link (ELOOP). A directory this process may search but not read (mode
// 0300) is opened all the same, for reaching its entries by name: listing it then fails with
// EACCES.
Outcome openDirectoryAt(int parent, const std::string& name, Fd& out);

enum class EntryType { kDirectory, kRegular, kOther };  // kOther: symbolic links among them

// Calls `f(name, type)` for each entry of `dir` but "." and "..", in directory order. An entry
// that vanishes while it is listed is left out. Fails with the error of opening or reading the
// listing (EACCES for a directory this process may not read); `f` may have been called for some
// entries then.
Outcome forEachEntry(int dir, const std::function<void(std::string_view, EntryType)>& f);

// The same until `f` returns false.
Outcome forEachEntryWhile(int dir, const std::function<bool(std::string_view, EntryType)>& f);

// Whether this process may list the open directory `dir` (EACCES when it may not).
Outcome mayList(int dir);

// Whether the owner of the open directory `dir` may write to it.
bool ownerMayWrite(int dir);

// What a path names, for the store's access status.
enum class PathAccess {
  kMissing,   // nothing there (or a part of the path is not a directory)
  kUsable,    // a directory its owner may read and search
  kUnusable,  // anything else, or stat failed otherwise
};
PathAccess pathAccess(const std::string& path);

// Creates `path` and its missing parents with mode 0700 whatever the umask; whether it is a
// directory afterwards.
bool makeDirectories(const std::string& path);

// Takes the exclusive advisory lock of the open directory `dir`, waiting for it; it is released
// when the descriptor is closed.
Outcome lockExclusive(int dir);

// Flushes the open directory `dir` (a rename in it is then on disk).
Outcome syncDirectory(int dir);

}  // namespace reminders::vdir
