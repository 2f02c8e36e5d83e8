#include "store/vdir/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "os/io.h"
#include "store/vdir/directory.h"

namespace reminders::vdir {

namespace {

constexpr std::string_view kTemporaryPrefix = ".reminders-save-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kRandomBytes = 16;

// A temporary name no other program can know before the marker names it: 128 random bits.
Status newTemporaryName(std::string& name) {
  unsigned char bytes[kRandomBytes];
  if (const int error = os::fillRandom(bytes, sizeof bytes); error != 0) {
    return Status::fromErrno(error);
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

}  // namespace reminders::vdir
