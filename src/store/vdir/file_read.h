// Whole-file reads of the local store, and what names a file's content on disk.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "store/outcome.h"

namespace reminders::vdir {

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
  Outcome readAt(int dir, const char* name, bool knownRegular, size_t limit);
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
Outcome readFileAt(int dir, const char* name, size_t limit, std::string& out,
                   FileIdentity* identity = nullptr);

// Whether a failed read leaves nothing to use, so the file counts as one that does not parse:
// it is not there, not a regular file, or over the limit. A file the helper may not read, and
// every other failure, is not such a file.
bool unusableFile(const Outcome& status);

}  // namespace reminders::vdir
