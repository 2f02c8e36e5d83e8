#include "store/vdir/posix_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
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

// Closes the descriptor `dir` holds when it goes.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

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
  // A descriptor of its own for the listing: closedir closes it, and `dir` stays open.
  Fd copy(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy.valid()) return Status::fromErrno(errno);
  std::unique_ptr<DIR, DirCloser> d(::fdopendir(copy.get()));
  if (!d) return Status::fromErrno(errno);
  copy.release();
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) return errno == 0 ? Status() : Status::fromErrno(errno);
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
}

Status FileBuffer::readAt(int dir, const char* name, bool knownRegular, size_t limit) {
  size_ = 0;
  // O_NONBLOCK: opening a FIFO planted in the store must not hang the run.
  const Fd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return Status::fromErrno(errno);
  size_t expected = 0;
  if (!knownRegular) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Status::fromErrno(errno);
    if (!S_ISREG(st.st_mode)) return Status::fromErrno(EINVAL);
    // A sparse file may claim any size; nothing of one over the limit is read.
    if (static_cast<uintmax_t>(st.st_size) > limit) return Status::fromErrno(EFBIG);
    expected = static_cast<size_t>(st.st_size);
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
      size_ = 0;
      return Status::fromErrno(errno);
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

Status readFileAt(int dir, const char* name, size_t limit, std::string& out) {
  FileBuffer buffer;
  Status status = buffer.readAt(dir, name, /*knownRegular=*/false, limit);
  out.assign(status.ok() ? buffer.view() : std::string_view());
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

// Where writeThrough may put its file: over one of that name, or only where there is none.
enum class Placing { kReplace, kCreate };

// Writes `content` to a new temporary file in `dir` with the mode and owner of `like` (when it
// is there), flushes it and renames it to `file`, as `placing` says.
Status writeThrough(int dir, const std::string& file, std::string_view content,
                    const std::string& like, Placing placing,
                    const std::function<void(WriteStep)>& onStep) {
  struct stat st;
  mode_t mode = 0600;
  const bool replacing = ::fstatat(dir, like.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (replacing) mode = st.st_mode & 07777;
  const std::string temporary = kTemporaryName;
  // What a crash between creating the temporary file and renaming it left goes first; with the
  // directory's lock held, no other write is using it.
  if (::unlinkat(dir, temporary.c_str(), 0) != 0 && errno != ENOENT) {
    return Status::fromErrno(errno);
  }
  Fd fd(
      ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return Status::fromErrno(errno);
  auto failWith = [&](Status status) {
    fd = Fd();
    ::unlinkat(dir, temporary.c_str(), 0);
    return status;
  };
  onStep(WriteStep::kTemporaryCreated);
  // The new file keeps the old one's owner where this process may give it (a run with more
  // rights than the store's owner must not take the file over), then its mode.
  if (replacing && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    (void)!::fchown(fd.get(), st.st_uid, st.st_gid);
  }
  ::fchmod(fd.get(), mode);
  // Written in two halves, so that a crash test can stop a save between them.
  const size_t half = content.size() / 2;
  if (int error = os::writeAll(fd.get(), content.substr(0, half)); error != 0) {
    return failWith(Status::fromErrno(error));
  }
  if (half > 0) onStep(WriteStep::kPartlyWritten);
  if (int error = os::writeAll(fd.get(), content.substr(half)); error != 0) {
    return failWith(Status::fromErrno(error));
  }
  onStep(WriteStep::kWritten);
  if (::fsync(fd.get()) != 0) return failWith(Status::fromErrno(errno));
  onStep(WriteStep::kSynced);
  if (Status closed = fd.close(); !closed.ok()) return failWith(closed);
  const int placed = placing == Placing::kCreate
                         ? renameExclusively(dir, temporary, file)
                         : ::renameat(dir, temporary.c_str(), dir, file.c_str());
  if (placed != 0) return failWith(Status::fromErrno(errno));
  onStep(WriteStep::kRenamed);
  return Status();
}

}  // namespace

Status replaceFile(int dir, const std::string& file, std::string_view content,
                   const std::function<void(WriteStep)>& onStep) {
  return writeThrough(dir, file, content, file, Placing::kReplace, onStep);
}

Status createFile(int dir, const std::string& file, std::string_view content,
                  const std::string& like, const std::function<void(WriteStep)>& onStep) {
  struct stat st;
  if (::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Status::fromErrno(EEXIST);
  return writeThrough(dir, file, content, like, Placing::kCreate, onStep);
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
