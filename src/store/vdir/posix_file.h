// Every system call of the local store: owned descriptors, directories opened without following
// symbolic links, listings, whole-file reads, and the replacement of a file through a temporary
// one (write, flush, rename, flush the directory).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "store/vdir/status.h"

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
  Status close();

 private:
  int fd_ = -1;
};

// Opens the root directory (following a symbolic link there).
Status openRoot(const std::string& root, Fd& out);

// Opens the directory `name` directly in `parent`; fails when it is missing, not a directory
// (ENOTDIR) or a symbolic link (ELOOP). A directory this process may search but not read (mode
// 0300) is opened all the same, for reaching its entries by name: listing it then fails with
// EACCES.
Status openDirectoryAt(int parent, const std::string& name, Fd& out);

enum class EntryType { kDirectory, kRegular, kOther };  // kOther: symbolic links among them

// Calls `f(name, type)` for each entry of `dir` but "." and "..", in directory order. An entry
// that vanishes while it is listed is left out. Fails with the error of opening or reading the
// listing (EACCES for a directory this process may not read); `f` may have been called for some
// entries then.
Status forEachEntry(int dir, const std::function<void(std::string_view, EntryType)>& f);

// The same until `f` returns false.
Status forEachEntryWhile(int dir, const std::function<bool(std::string_view, EntryType)>& f);

// What names a file's content on disk: the file (device and inode) and, for one written in
// place, its size and modification time. A peer that saves by renaming a new file over the old
// one (as sync tools and task managers do) gives it another identity.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  static FileIdentity of(const struct stat& st);
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
  // The same file, whatever was written to it since.
  bool sameFile(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
};

// A buffer that reads one file after another without allocating each time.
class FileBuffer {
 public:
  // Reads the whole file `name` directly in `dir`. Only a regular file is read: a symbolic link
  // fails with ELOOP (it is never followed), anything else that is no regular file (a directory,
  // a FIFO, a socket, a device) with EINVAL, and nothing but a regular file is ever opened
  // unless it took the place of one in the meantime; a FIFO never blocks the read, a terminal
  // never becomes the process's. `knownRegular`, for names the directory itself reported as
  // regular files, skips the check before the read (what took such a name's place since is
  // still told by EINVAL, from the failed read). Fails with EFBIG when the file holds more than
  // `limit` bytes: no more than `limit` + 1 bytes are ever read or held.
  Status readAt(int dir, const char* name, bool knownRegular, size_t limit);
  std::string_view view() const { return std::string_view(data_.get(), size_); }
  // The identity of the file last read, when it was read without `knownRegular`.
  const FileIdentity& identity() const { return identity_; }
  // Gives up a large buffer, so one huge file does not keep its memory for the whole query.
  void trim();

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
  FileIdentity identity_;
};

// Reads the whole regular file `name` directly in `dir` into `out`, replacing what it held (see
// FileBuffer::readAt), and gives the identity of what it read to `identity` when that is given.
Status readFileAt(int dir, const char* name, size_t limit, std::string& out,
                  FileIdentity* identity = nullptr);

// Whether a failed read leaves nothing to use, so the file counts as one that does not parse:
// it is not there, not a regular file, or over the limit. A file the helper may not read, and
// every other failure, is not such a file.
bool unusableFile(const Status& status);

// Whether this process may list the open directory `dir` (EACCES when it may not).
Status mayList(int dir);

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
Status lockExclusive(int dir);

// The temporary files a write goes through are named `.reminders-save-` and 32 random hex digits
// and `.tmp`: starting with a dot and not ending in ".ics", they are never taken for items, and
// no other program can know the name before the file is there. While a write is under way the
// symbolic link kSaveMarker in the directory names its temporary file, so that what a write a
// crash interrupted left is found without listing the directory (the next write removes it).
// Writes in a directory hold its lock (see lockExclusive), so there is never more than one.
inline constexpr const char* kSaveMarker = ".reminders-save.pending";

// The steps of replaceFile and createFile, in order.
enum class WriteStep { kTemporaryCreated, kPartlyWritten, kWritten, kSynced, kRenamed };

// How a write through a temporary file ended when it did not fail.
enum class Written {
  kDone,     // the new file is in place
  kChanged,  // the file to replace is no longer the one expected: nothing was replaced
};

// Replaces `file` in `dir` by `content`, provided it is still the file `expected` names:
// removes what an interrupted write left, writes the content to a new temporary file there
// (with the old file's mode, and its owner where this process may give it) and flushes it; then,
// immediately before the rename, checks that the temporary name still holds the file written
// and `file` is still `expected`, and renames the one over the other. Where the system can swap
// two names in one step, the new file takes the old one's place so, and what came out is checked
// again: when a peer renamed another file over `file` in between, the two are swapped back.
// When `file` is no longer `expected`, at the start or at either check, `outcome` is kChanged and
// the file another program left there stays. Only to be called while holding the directory's
// lock (see lockExclusive). `onStep` is called after each step. On failure, and on kChanged, the
// temporary file is gone and `file` is as it was.
Status replaceFile(int dir, const std::string& file, std::string_view content,
                   const FileIdentity& expected, Written& outcome,
                   const std::function<void(WriteStep)>& onStep);

// Creates `file` in `dir` with `content` as replaceFile writes it, with the mode and owner of
// the file `like` in `dir` (0600 and this process's when there is none), but never over a file
// already there: then it fails with EEXIST and nothing is written. `made` is the identity of
// the file written.
Status createFile(int dir, const std::string& file, std::string_view content,
                  const std::string& like, FileIdentity& made,
                  const std::function<void(WriteStep)>& onStep);

// Removes `file` from `dir` when it is still the file `made` names; whether it did.
bool removeIfUnchanged(int dir, const std::string& file, const FileIdentity& made);

// Flushes the open directory `dir` (a rename in it is then on disk).
Status syncDirectory(int dir);

// Gives the calling thread a descriptor table of its own (a copy), so the opens and closes of
// several reading threads do not contend for one lock. Not done under ThreadSanitizer, which
// models descriptors per process.
void useOwnDescriptorTable();

// Raises the soft limit of open descriptors to the hard one, for a run that holds many
// directories open at once.
void raiseDescriptorLimit();

// The number of cores the process may run on (taskset and cgroups included), at least 1.
size_t usableCores();

}  // namespace reminders::vdir
