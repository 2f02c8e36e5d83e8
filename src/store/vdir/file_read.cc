#include "store/vdir/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "os/io.h"
#include "store/vdir/directory.h"

namespace reminders::vdir {

FileIdentity FileIdentity::of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

Outcome FileBuffer::readAt(int dir, const char* name, bool knownRegular, size_t limit) {
  size_ = 0;
  identity_ = FileIdentity();
  if (!knownRegular) {
    // Looked at before it is opened: opening a device or a FIFO may do something of its own.
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Outcome::fromErrno(errno);
    if (S_ISLNK(st.st_mode)) return Outcome::fromErrno(ELOOP);
    if (!S_ISREG(st.st_mode)) return Outcome::fromErrno(EINVAL);
  }
  // O_NONBLOCK: a FIFO that took the name's place must not hang the run; O_NOCTTY: a terminal
  // must not become the process's.
  const Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    // What a regular file never gives: a socket, or a device without its driver.
    if (errno == ENXIO || errno == ENODEV) return Outcome::fromErrno(EINVAL);
    return Outcome::fromErrno(errno);
  }
  size_t expected = 0;
  if (!knownRegular) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Outcome::fromErrno(errno);
    if (!S_ISREG(st.st_mode)) return Outcome::fromErrno(EINVAL);
    // A sparse file may claim any size; nothing of one over the limit is read.
    if (static_cast<uintmax_t>(st.st_size) > limit) return Outcome::fromErrno(EFBIG);
    expected = static_cast<size_t>(st.st_size);
    identity_ = FileIdentity::of(st);
  }
  // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
  const size_t most = limit + 1;
  for (;;) {
    const size_t want = expected > size_ ? expected - size_ + 1 : 1;
    if (capacity_ - size_ < want && capacity_ < most) {
      const size_t grown = std::min(most, std::max({capacity_ * 2, expected + 1, size_t{16384}}));
      auto bigger = std::make_unique<char[]>(grown);
      std::copy(data_.get(), data_.get() + size_, bigger.get());
      data_ = std::move(bigger);
      capacity_ = grown;
    }
    const size_t room = std::min(capacity_, most) - size_;
    const ssize_t n = os::readRetrying(fd.get(), data_.get() + size_, room);
    if (n < 0) {
      const int error = errno;
      size_ = 0;
      // A directory (EISDIR) or a FIFO (EAGAIN) that took a regular file's place since the
      // listing is no file to read, not a failed read.
      struct stat st;
      if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) return Outcome::fromErrno(EINVAL);
      return Outcome::fromErrno(error);
    }
    size_ += static_cast<size_t>(n);
    if (size_ > limit) {
      size_ = 0;
      return Outcome::fromErrno(EFBIG);
    }
    if (n == 0) break;
    // A short read of a regular file is its end. A file whose bytes stop inside a line is read
    // on until the end is confirmed, in case a file system hands out less than was asked.
    if (size_ < capacity_ && size_ > 0 && data_[size_ - 1] == '\n') break;
  }
  return Outcome();
}

void FileBuffer::trim() {
  if (capacity_ > (1u << 20)) {
    data_.reset();
    capacity_ = 0;
    size_ = 0;
  }
}

Outcome readFileAt(int dir, const char* name, size_t limit, std::string& out,
                   FileIdentity* identity) {
  FileBuffer buffer;
  Outcome status = buffer.readAt(dir, name, /*knownRegular=*/false, limit);
  out.assign(status.ok() ? buffer.view() : std::string_view());
  if (identity != nullptr) *identity = buffer.identity();
  return status;
}

bool unusableFile(const Outcome& status) {
  return status.notThere() || status.errnoValue() == EINVAL || status.errnoValue() == EFBIG;
}

}  // namespace reminders::vdir
