#include "store/vdir/posix_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "os/io.h"

namespace reminders::vdir {
namespace {

// ThreadSanitizer models file descriptors per process: the same number in two threads' own
// tables would look to it like one descriptor used without synchronisation.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Status Fd::close() {
  if (fd_ < 0) return Status();
  const int result = ::close(release());
  return result == 0 ? Status() : Status::fromErrno(errno);
}

Status openRoot(const std::string& root, Fd& out) {
  out = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return out.valid() ? Status() : Status::fromErrno(errno);
}

Status openDirectoryAt(int parent, const std::string& name, Fd& out) {
  out = Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (out.valid()) return Status();
  if (errno != EACCES) return Status::fromErrno(errno);
  // Reading a directory needs read permission, reaching its entries only search permission;
  // a path descriptor gives the second without the first.
  out = Fd(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return out.valid() ? Status() : Status::fromErrno(errno);
}

Status forEachEntry(int dir, const std::function<void(std::string_view, EntryType)>& f) {
  return forEachEntryWhile(dir, [&](std::string_view name, EntryType type) {
    f(name, type);
    return true;
  });
}

Status forEachEntryWhile(int dir, const std::function<bool(std::string_view, EntryType)>& f) {
  // The listing reads `dir` itself, rewound to its first entry, so a directory listed before is
  // listed whole again. A path descriptor (O_PATH, for a directory that may be searched but not
  // read) cannot be rewound or read, nor can some file systems' directories be rewound: then a
  // descriptor opened for reading does the listing, and tells whether the directory may be read.
  int listed = dir;
  Fd copy;
  if (::lseek(dir, 0, SEEK_SET) != 0) {
    copy = Fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!copy.valid()) return Status::fromErrno(errno);
    listed = copy.get();
  }
  // The first read asks the kernel for 4 KB of entries, the later ones for 32 KB: a caller that
  // stops at the first item of a list of thousands then waits for some fifty entries, not for
  // eight times as many (as readdir's one buffer size would have it).
  alignas(struct dirent64) char first[4096];
  std::unique_ptr<char[]> more;
  constexpr size_t kMoreBytes = 32768;
  char* buffer = first;
  size_t size = sizeof first;
  for (;;) {
    const ssize_t got = ::getdents64(listed, buffer, size);
    if (got < 0) return Status::fromErrno(errno);
    if (got == 0) return Status();
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += e->d_reclen;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          return Status::fromErrno(errno);
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      const EntryType kind = type == DT_DIR   ? EntryType::kDirectory
                             : type == DT_REG ? EntryType::kRegular
                                              : EntryType::kOther;
      if (!f(name, kind)) return Status();
    }
    // A first read that came back far from full most likely got the whole listing: the next
    // one, which confirms the end, needs no bigger buffer.
    if (!more && got > static_cast<ssize_t>(sizeof first / 2)) {
      // operator new[] of char is aligned for any fundamental type, dirent64 among them.
      more = std::make_unique_for_overwrite<char[]>(kMoreBytes);
      buffer = more.get();
      size = kMoreBytes;
    }
  }
}

FileIdentity FileIdentity::of(const struct stat& st) {
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

Status FileBuffer::readAt(int dir, const char* name, bool knownRegular, size_t limit) {
  size_ = 0;
  identity_ = FileIdentity();
  if (!knownRegular) {
    // Looked at before it is opened: opening a device or a FIFO may do something of its own.
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Status::fromErrno(errno);
    if (S_ISLNK(st.st_mode)) return Status::fromErrno(ELOOP);
    if (!S_ISREG(st.st_mode)) return Status::fromErrno(EINVAL);
  }
  // O_NONBLOCK: a FIFO that took the name's place must not hang the run; O_NOCTTY: a terminal
  // must not become the process's.
  const Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    // What a regular file never gives: a socket, or a device without its driver.
    if (errno == ENXIO || errno == ENODEV) return Status::fromErrno(EINVAL);
    return Status::fromErrno(errno);
  }
  size_t expected = 0;
  if (!knownRegular) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Status::fromErrno(errno);
    if (!S_ISREG(st.st_mode)) return Status::fromErrno(EINVAL);
    // A sparse file may claim any size; nothing of one over the limit is read.
    if (static_cast<uintmax_t>(st.st_size) > limit) return Status::fromErrno(EFBIG);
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
      if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode)) return Status::fromErrno(EINVAL);
      return Status::fromErrno(error);
    }
    size_ += static_cast<size_t>(n);
    if (size_ > limit) {
      size_ = 0;
      return Status::fromErrno(EFBIG);
    }
    if (n == 0) break;
    // A short read of a regular file is its end. A file whose bytes stop inside a line is read
    // on until the end is confirmed, in case a file system hands out less than was asked.
    if (size_ < capacity_ && size_ > 0 && data_[size_ - 1] == '\n') break;
  }
  return Status();
}

void FileBuffer::trim() {
  if (capacity_ > (1u << 20)) {
    data_.reset();
    capacity_ = 0;
    size_ = 0;
  }
}

Status readFileAt(int dir, const char* name, size_t limit, std::string& out,
                  FileIdentity* identity) {
  FileBuffer buffer;
  Status status = buffer.readAt(dir, name, /*knownRegular=*/false, limit);
  out.assign(status.ok() ? buffer.view() : std::string_view());
  if (identity != nullptr) *identity = buffer.identity();
  return status;
}

bool unusableFile(const Status& status) {
  return status.notThere() || status.errnoValue() == EINVAL || status.errnoValue() == EFBIG;
}

Status mayList(int dir) {
  Fd probe(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return probe.valid() ? Status() : Status::fromErrno(errno);
}

bool ownerMayWrite(int dir) {
  struct stat st;
  return ::fstat(dir, &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

PathAccess pathAccess(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? PathAccess::kMissing : PathAccess::kUnusable;
  }
  const bool usable = S_ISDIR(st.st_mode) && (st.st_mode & S_IRUSR) && (st.st_mode & S_IXUSR);
  return usable ? PathAccess::kUsable : PathAccess::kUnusable;
}

bool makeDirectories(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      // The umask may have taken bits of 0700 away (umask 177 leaves 0600, which nobody can
      // search); what this call made gets its mode whole.
      if (::chmod(prefix.c_str(), 0700) != 0) return false;
    } else if (errno != EEXIST) {
      return false;
    }
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status lockExclusive(int dir) {
  return ::flock(dir, LOCK_EX) == 0 ? Status() : Status::fromErrno(errno);
}

namespace {

constexpr std::string_view kTemporaryPrefix = ".reminders-save-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kRandomBytes = 16;

// A temporary name no other program can know before the marker names it: 128 random bits.
Status newTemporaryName(std::string& name) {
  unsigned char bytes[kRandomBytes];
  for (size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::fromErrno(errno);
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  name.assign(kTemporaryPrefix);
  for (const unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  name.append(kTemporarySuffix);
  return Status();
}

bool isTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + 2 * kRandomBytes + kTemporarySuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  const std::string_view digits = name.substr(kTemporaryPrefix.size(), 2 * kRandomBytes);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Removes what a write that a crash interrupted left: the temporary file the marker names, then
// the marker. A marker that names anything else (or is no symbolic link) goes alone, so nothing
// but a temporary file is ever removed through it.
Status removeLeftovers(int dir) {
  char target[64];
  const ssize_t n = ::readlinkat(dir, kSaveMarker, target, sizeof target);
  if (n < 0 && errno == ENOENT) return Status();
  if (n < 0 && errno != EINVAL) return Status::fromErrno(errno);
  if (n > 0 && isTemporaryName(std::string_view(target, static_cast<size_t>(n)))) {
    const std::string temporary(target, static_cast<size_t>(n));
    if (::unlinkat(dir, temporary.c_str(), 0) != 0 && errno != ENOENT) {
      return Status::fromErrno(errno);
    }
  }
  if (::unlinkat(dir, kSaveMarker, 0) != 0 && errno != ENOENT) return Status::fromErrno(errno);
  return Status();
}

// The identity of the entry `name` in `dir` (not followed when it is a symbolic link); nothing
// when there is none or it cannot be looked at.
std::optional<FileIdentity> identityAt(int dir, const char* name) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileIdentity::of(st);
}

// Renames `temporary` to `file` in `dir` unless `file` exists (EEXIST then). Where the file
// system cannot rename so, a hard link does the same and the temporary name goes.
int renameExclusively(int dir, const std::string& temporary, const std::string& file) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(dir, temporary.c_str(), dir, file.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  if (::linkat(dir, temporary.c_str(), dir, file.c_str(), 0) != 0) return -1;
  ::unlinkat(dir, temporary.c_str(), 0);
  return 0;
}

// How a swap of two names in one step went.
enum class Swapped { kSwapped, kUnsupported, kFailed };

Swapped swapNames(int dir, const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE) == 0) return Swapped::kSwapped;
  return errno == EINVAL || errno == ENOSYS ? Swapped::kUnsupported : Swapped::kFailed;
#else
  return Swapped::kUnsupported;
#endif
}

// Writes `content` to a new temporary file in `dir` with the mode and owner of `like` (when it
// is there), flushes it and renames it to `file`: with `expected`, over the file it names (see
// replaceFile), else only where there is none.
Status writeThrough(int dir, const std::string& file, std::string_view content,
                    const std::string& like, const FileIdentity* expected, Written& outcome,
                    FileIdentity& made, const std::function<void(WriteStep)>& onStep) {
  outcome = Written::kDone;
  struct stat st;
  mode_t mode = 0600;
  const bool hasLike = ::fstatat(dir, like.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (expected != nullptr && (!hasLike || !(FileIdentity::of(st) == *expected))) {
    outcome = Written::kChanged;
    return Status();
  }
  if (hasLike) mode = st.st_mode & 07777;
  if (Status cleared = removeLeftovers(dir); !cleared.ok()) return cleared;
  std::string temporary;
  if (Status named = newTemporaryName(temporary); !named.ok()) return named;
  // The marker before the file: a crash from here on leaves nothing the next write cannot find.
  // A file system without symbolic links (FAT) goes without: what a crash leaves there stays,
  // a dot-file that is never taken for an item.
  if (::symlinkat(temporary.c_str(), dir, kSaveMarker) != 0 && errno != EPERM &&
      errno != EOPNOTSUPP) {
    return Status::fromErrno(errno);
  }
  Fd fd;
  auto discard = [&](Status status) {
    fd = Fd();
    ::unlinkat(dir, temporary.c_str(), 0);
    ::unlinkat(dir, kSaveMarker, 0);
    return status;
  };
  fd = Fd(
      ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return discard(Status::fromErrno(errno));
  onStep(WriteStep::kTemporaryCreated);
  // The new file keeps the old one's owner where this process may give it (a run with more
  // rights than the store's owner must not take the file over), then its mode.
  if (hasLike && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    (void)!::fchown(fd.get(), st.st_uid, st.st_gid);
  }
  ::fchmod(fd.get(), mode);
  // Written in two halves, so that a crash test can stop a save between them.
  const size_t half = content.size() / 2;
  if (int error = os::writeAll(fd.get(), content.substr(0, half)); error != 0) {
    return discard(Status::fromErrno(error));
  }
  if (half > 0) onStep(WriteStep::kPartlyWritten);
  if (int error = os::writeAll(fd.get(), content.substr(half)); error != 0) {
    return discard(Status::fromErrno(error));
  }
  onStep(WriteStep::kWritten);
  if (::fsync(fd.get()) != 0) return discard(Status::fromErrno(errno));
  onStep(WriteStep::kSynced);
  struct stat written;
  if (::fstat(fd.get(), &written) != 0) return discard(Status::fromErrno(errno));
  made = FileIdentity::of(written);
  if (Status closed = fd.close(); !closed.ok()) return discard(closed);
  // Immediately before the rename: the temporary name still holds the file written (nothing
  // another program put there is ever renamed onto an item) ...
  const auto placed = identityAt(dir, temporary.c_str());
  if (!placed || !placed->sameFile(made)) {
    return discard(Status::error("Another program replaced the temporary file of the save."));
  }
  if (expected == nullptr) {
    if (renameExclusively(dir, temporary, file) != 0) return discard(Status::fromErrno(errno));
    ::unlinkat(dir, kSaveMarker, 0);
    onStep(WriteStep::kRenamed);
    return Status();
  }
  // ... and the file to replace is still the one the change was made to.
  const auto current = identityAt(dir, file.c_str());
  if (!current || !(*current == *expected)) {
    outcome = Written::kChanged;
    return discard(Status());
  }
  switch (swapNames(dir, temporary, file)) {
    case Swapped::kSwapped: {
      // What came out must still be that file: one a peer renamed over it since the check goes
      // back in its place.
      const auto out = identityAt(dir, temporary.c_str());
      if (!out || !(*out == *expected)) {
        if (swapNames(dir, temporary, file) != Swapped::kSwapped) {
          // Left as it is, the peer's file under the temporary name is not removed by a later
          // write.
          const int error = errno;
          ::unlinkat(dir, kSaveMarker, 0);
          return Status::fromErrno(error);
        }
        outcome = Written::kChanged;
        return discard(Status());
      }
      // The old file goes; the marker stays with it until it is gone.
      if (::unlinkat(dir, temporary.c_str(), 0) == 0) ::unlinkat(dir, kSaveMarker, 0);
      break;
    }
    case Swapped::kUnsupported:
      if (::renameat(dir, temporary.c_str(), dir, file.c_str()) != 0) {
        return discard(Status::fromErrno(errno));
      }
      ::unlinkat(dir, kSaveMarker, 0);
      break;
    case Swapped::kFailed:
      return discard(Status::fromErrno(errno));
  }
  onStep(WriteStep::kRenamed);
  return Status();
}

}  // namespace

Status replaceFile(int dir, const std::string& file, std::string_view content,
                   const FileIdentity& expected, Written& outcome,
                   const std::function<void(WriteStep)>& onStep) {
  FileIdentity made;
  return writeThrough(dir, file, content, file, &expected, outcome, made, onStep);
}

Status createFile(int dir, const std::string& file, std::string_view content,
                  const std::string& like, FileIdentity& made,
                  const std::function<void(WriteStep)>& onStep) {
  struct stat st;
  if (::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Status::fromErrno(EEXIST);
  Written outcome;
  return writeThrough(dir, file, content, like, nullptr, outcome, made, onStep);
}

bool removeIfUnchanged(int dir, const std::string& file, const FileIdentity& made) {
  const auto current = identityAt(dir, file.c_str());
  return current && *current == made && ::unlinkat(dir, file.c_str(), 0) == 0;
}

void raiseDescriptorLimit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

Status syncDirectory(int dir) { return ::fsync(dir) == 0 ? Status() : Status::fromErrno(errno); }

void useOwnDescriptorTable() {
  if (!kThreadSanitizer) ::unshare(CLONE_FILES);
}

size_t usableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace reminders::vdir
