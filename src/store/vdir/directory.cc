#include "store/vdir/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace reminders::vdir {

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

Outcome Fd::close() {
  if (fd_ < 0) return Outcome();
  const int result = ::close(release());
  return result == 0 ? Outcome() : Outcome::fromErrno(errno);
}

Outcome openRoot(const std::string& root, Fd& out) {
  out = Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return out.valid() ? Outcome() : Outcome::fromErrno(errno);
}

Outcome openDirectoryAt(int parent, const std::string& name, Fd& out) {
  out = Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (out.valid()) return Outcome();
  if (errno != EACCES) return Outcome::fromErrno(errno);
  // Reading a directory needs read permission, reaching its entries only search permission;
  // a path descriptor gives the second without the first.
  out = Fd(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return out.valid() ? Outcome() : Outcome::fromErrno(errno);
}

Outcome forEachEntry(int dir, const std::function<void(std::string_view, EntryType)>& f) {
  return forEachEntryWhile(dir, [&](std::string_view name, EntryType type) {
    f(name, type);
    return true;
  });
}

Outcome forEachEntryWhile(int dir, const std::function<bool(std::string_view, EntryType)>& f) {
  // The listing reads `dir` itself, rewound to its first entry, so a directory listed before is
  // listed whole again. A path descriptor (O_PATH, for a directory that may be searched but not
  // read) cannot be rewound or read, nor can some file systems' directories be rewound: then a
  // descriptor opened for reading does the listing, and tells whether the directory may be read.
  int listed = dir;
  Fd copy;
  if (::lseek(dir, 0, SEEK_SET) != 0) {
    copy = Fd(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!copy.valid()) return Outcome::fromErrno(errno);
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
    if (got < 0) return Outcome::fromErrno(errno);
    if (got == 0) return Outcome();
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
          return Outcome::fromErrno(errno);
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      const EntryType kind = type == DT_DIR   ? EntryType::kDirectory
                             : type == DT_REG ? EntryType::kRegular
                                              : EntryType::kOther;
      if (!f(name, kind)) return Outcome();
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

Outcome mayList(int dir) {
  Fd probe(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return probe.valid() ? Outcome() : Outcome::fromErrno(errno);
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

Outcome lockExclusive(int dir) {
  return ::flock(dir, LOCK_EX) == 0 ? Outcome() : Outcome::fromErrno(errno);
}

Outcome syncDirectory(int dir) { return ::fsync(dir) == 0 ? Outcome() : Outcome::fromErrno(errno); }

}  // namespace reminders::vdir
