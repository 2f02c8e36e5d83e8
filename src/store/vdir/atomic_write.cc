#include "store/vdir/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "os/io.h"
#include "store/vdir/directory.h"
#include "store/vdir/write_names.h"

namespace reminders::vdir {
namespace {

constexpr const char* kReplacedTemporary =
    "Another program replaced the temporary file of the save.";

// The names one write goes through (see write_names.h).
struct WriteNames {
  int dir;
  std::string temporary;
  std::string backup;
  std::optional<FileIdentity> expected;  // the version replaced, once its second name is there
  bool marked = false;                   // the marker names `temporary`
  bool recorded = false;                 // and the record is there

  // The write is over (see endWrite).
  void end() const { endWrite(dir, temporary, marked, recorded, expected); }
  // The write is given up before its swap: the temporary name holds no one's file but its own.
  Outcome discard(Outcome status) const {
    ::unlinkat(dir, temporary.c_str(), 0);
    end();
    return status;
  }
};

// Makes the marker name the temporary file before the file is there, so a crash from then on
// leaves nothing the next write cannot find. Where the marker cannot be (a file system without
// symbolic links, or another entry holding its name) the write goes without: what a crash
// leaves then stays, a dot-file that is never taken for an item.
Outcome mark(WriteNames& names) {
  if (::symlinkat(names.temporary.c_str(), names.dir, kSaveMarker) == 0) {
    names.marked = true;
    return Outcome();
  }
  if (errno == EEXIST || errno == EPERM || errno == EOPNOTSUPP) return Outcome();
  return Outcome::fromErrno(errno);
}

// Creates the temporary file, with the mode and owner of `like` when it is given, writes
// `content` to it and flushes it; `made` is its identity.
Outcome writeTemporary(const WriteNames& names, std::string_view content, const struct stat* like,
                       FileIdentity& made, const std::function<void(WriteStep)>& onStep) {
  const mode_t mode = like != nullptr ? like->st_mode & 07777 : 0600;
  Fd fd(::openat(names.dir, names.temporary.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  // Something another program put under the name the marker gave, before the file was made.
  if (!fd.valid() && (errno == EEXIST || errno == ELOOP)) return Outcome::error(kReplacedTemporary);
  if (!fd.valid()) return Outcome::fromErrno(errno);
  onStep(WriteStep::kTemporaryCreated);
  // The new file keeps the old one's owner where this process may give it (a run with more
  // rights than the store's owner must not take the file over), then its mode.
  if (like != nullptr && (like->st_uid != ::geteuid() || like->st_gid != ::getegid())) {
    (void)!::fchown(fd.get(), like->st_uid, like->st_gid);
  }
  ::fchmod(fd.get(), mode);
  // Written in two halves, so that a crash test can stop a save between them.
  const size_t half = content.size() / 2;
  if (int error = os::writeAll(fd.get(), content.substr(0, half)); error != 0) {
    return Outcome::fromErrno(error);
  }
  if (half > 0) onStep(WriteStep::kPartlyWritten);
  if (int error = os::writeAll(fd.get(), content.substr(half)); error != 0) {
    return Outcome::fromErrno(error);
  }
  onStep(WriteStep::kWritten);
  if (::fsync(fd.get()) != 0) return Outcome::fromErrno(errno);
  onStep(WriteStep::kSynced);
  struct stat written;
  if (::fstat(fd.get(), &written) != 0) return Outcome::fromErrno(errno);
  made = FileIdentity::of(written);
  return fd.close();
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

// Renames the temporary file to `file`, which is not there. What the name holds afterwards
// must be the file written: another program may have renamed its own onto the temporary name
// since the check. What is no regular file goes from the name again; a regular file stays.
Outcome renameNew(const WriteNames& names, const std::string& file, const FileIdentity& made,
                  const std::function<void(WriteStep)>& onStep) {
  onStep(WriteStep::kChecked);
  if (renameExclusively(names.dir, names.temporary, file) != 0) {
    return names.discard(Outcome::fromErrno(errno));
  }
  names.end();
  const auto placed = entryAt(names.dir, file);
  if (!isFile(placed, made)) {
    if (placed && !S_ISREG(placed->st_mode)) ::unlinkat(names.dir, file.c_str(), 0);
    return Outcome::error(kReplacedTemporary);
  }
  onStep(WriteStep::kRenamed);
  return Outcome();
}

// Gives the version about to be replaced, `file` as it is `expected`, a second name only this
// write uses, so that it keeps a name whatever is renamed onto the temporary name while it is
// there. A file system without hard links goes without. Whether `file` was still `expected`.
Outcome keepSecondName(WriteNames& names, const std::string& file, const FileIdentity& expected,
                       bool& still) {
  still = true;
  if (::linkat(names.dir, file.c_str(), names.dir, names.backup.c_str(), 0) != 0) {
    const int error = errno;
    if (error == EPERM || error == EOPNOTSUPP || error == EMLINK) return Outcome();
    // Something another program put under the name, which it can tell from the marker's.
    if (error == EEXIST) return Outcome::error(kReplacedTemporary);
    if (error != ENOENT) return Outcome::fromErrno(error);
    still = false;
    return Outcome();
  }
  if (isVersion(entryAt(names.dir, names.backup), expected)) {
    names.expected = expected;
    return Outcome();
  }
  // A peer renamed its version over `file` between the check and the link.
  ::unlinkat(names.dir, names.backup.c_str(), 0);
  still = false;
  return Outcome();
}

// Where two names cannot be swapped in one step, a plain rename replaces the file; a file
// another program renamed onto the temporary name since the check is told, and what is no
// regular file gives its place back to the version replaced.
Outcome renameOver(const WriteNames& names, const std::string& file, const FileIdentity& made,
                   const std::function<void(WriteStep)>& onStep) {
  if (::renameat(names.dir, names.temporary.c_str(), names.dir, file.c_str()) != 0) {
    return names.discard(Outcome::fromErrno(errno));
  }
  const auto in = entryAt(names.dir, file);
  if (!isFile(in, made)) {
    if (in && !S_ISREG(in->st_mode) && names.expected) {
      ::renameat(names.dir, names.backup.c_str(), names.dir, file.c_str());
    }
    names.end();
    return Outcome::error(kReplacedTemporary);
  }
  names.end();
  onStep(WriteStep::kRenamed);
  return Outcome();
}

// After the first swap the file written holds `file`, and the temporary name a version another
// program renamed over `file` between the check and the swap: it goes back in place, and the
// change is to be made again on it. A second version renamed over the file written before the
// swap back comes out then: it is the newer, so it is put in place too, and the first stays
// under the temporary name.
Outcome putBack(const WriteNames& names, const std::string& file, const FileIdentity& made,
                Written& outcome) {
  outcome = Written::kChanged;
  if (swapNames(names.dir, names.temporary, file) != Swapped::kSwapped) {
    const int error = errno;
    names.end();  // the other program's version stays under the temporary name
    return Outcome::fromErrno(error);
  }
  const auto out = entryAt(names.dir, names.temporary);
  if (!out || isFile(out, made)) {
    if (out) ::unlinkat(names.dir, names.temporary.c_str(), 0);
  } else if (S_ISREG(out->st_mode)) {
    outcome = Written::kReplacedAgain;
    (void)swapNames(names.dir, names.temporary, file);
  }
  names.end();
  return Outcome();
}

// What came in by the first swap is not the file written, and is no regular file: another
// program renamed it onto the temporary name before the swap. The version replaced takes its
// place again, from its second name (else from the temporary name, where the swap put it).
Outcome swapBackOut(const WriteNames& names, const std::string& file,
                    const FileIdentity& expected) {
  const std::string& from = names.expected ? names.backup : names.temporary;
  if (swapNames(names.dir, from, file) == Swapped::kSwapped) {
    const auto back = entryAt(names.dir, from);
    if (back && !S_ISREG(back->st_mode)) ::unlinkat(names.dir, from.c_str(), 0);
  }
  const auto out = entryAt(names.dir, names.temporary);
  if (out && (!S_ISREG(out->st_mode) || isVersion(out, expected))) {
    ::unlinkat(names.dir, names.temporary.c_str(), 0);
  }
  names.end();
  return Outcome::error(kReplacedTemporary);
}

// Swaps the temporary file and `file`, still `expected` at the check, and makes sure of what
// came in and what came out. What came in must be the file written: when it is not, another
// program renamed its own file over the temporary name before the swap, or over `file` since;
// a regular file stays in place as the newer version, anything else is swapped back out.
// What came out is removed only when it is `expected`.
Outcome swapIn(const WriteNames& names, const std::string& file, const FileIdentity& expected,
               const FileIdentity& made, Written& outcome,
               const std::function<void(WriteStep)>& onStep) {
  switch (swapNames(names.dir, names.temporary, file)) {
    case Swapped::kSwapped:
      break;
    case Swapped::kUnsupported:
      return renameOver(names, file, made, onStep);
    case Swapped::kFailed:
      return names.discard(Outcome::fromErrno(errno));
  }
  const auto in = entryAt(names.dir, file);
  const auto out = entryAt(names.dir, names.temporary);
  onStep(WriteStep::kSwapped);
  if (isFile(in, made) && (!out || isVersion(out, expected))) {
    if (out) ::unlinkat(names.dir, names.temporary.c_str(), 0);
    names.end();
    onStep(WriteStep::kRenamed);
    return Outcome();
  }
  if (isFile(in, made)) return putBack(names, file, made, outcome);
  if (in && !S_ISREG(in->st_mode)) return swapBackOut(names, file, expected);
  outcome = Written::kChanged;
  if (isVersion(out, expected)) ::unlinkat(names.dir, names.temporary.c_str(), 0);
  names.end();
  return Outcome();
}

// Writes `content` to a new temporary file in `dir` with the mode and owner of `like` (when it
// is there), flushes it and renames it to `file`: with `expected`, over the file it names (see
// replaceFile), else only where there is none.
Outcome writeThrough(int dir, const std::string& file, std::string_view content,
                     const std::string& like, const FileIdentity* expected, Written& outcome,
                     FileIdentity& made, const std::function<void(WriteStep)>& onStep) {
  outcome = Written::kDone;
  struct stat st;
  const bool hasLike = ::fstatat(dir, like.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (expected != nullptr && (!hasLike || !(FileIdentity::of(st) == *expected))) {
    outcome = Written::kChanged;
    return Outcome();
  }
  removeLeftovers(dir);
  WriteNames names{dir, std::string(), std::string(), std::nullopt};
  if (Outcome named = newTemporaryName(names.temporary); !named.ok()) return named;
  names.backup = backupName(names.temporary);
  if (Outcome marked = mark(names); !marked.ok()) return marked;
  if (Outcome written = writeTemporary(names, content, hasLike ? &st : nullptr, made, onStep);
      !written.ok()) {
    return names.discard(written);
  }
  // Immediately before the rename: the temporary name still holds the file written (nothing
  // another program put there is ever renamed onto an item) ...
  if (!isFile(entryAt(dir, names.temporary), made)) {
    return names.discard(Outcome::error(kReplacedTemporary));
  }
  if (expected == nullptr) return renameNew(names, file, made, onStep);
  // ... and the file to replace is still the one the change was made to.
  bool still = isVersion(entryAt(dir, file), *expected);
  if (still) {
    if (Outcome kept = keepSecondName(names, file, *expected, still); !kept.ok()) {
      return names.discard(kept);
    }
  }
  if (!still) {
    outcome = Written::kChanged;
    return names.discard(Outcome());
  }
  if (names.marked) {
    const std::string record = SwapRecord{made, *expected, file}.text();
    if (::symlinkat(record.c_str(), dir, recordName(names.temporary).c_str()) != 0) {
      return names.discard(Outcome::fromErrno(errno));
    }
    names.recorded = true;
  }
  onStep(WriteStep::kChecked);
  return swapIn(names, file, *expected, made, outcome, onStep);
}

}  // namespace

Outcome replaceFile(int dir, const std::string& file, std::string_view content,
                    const FileIdentity& expected, Written& outcome,
                    const std::function<void(WriteStep)>& onStep) {
  FileIdentity made;
  return writeThrough(dir, file, content, file, &expected, outcome, made, onStep);
}

Outcome createFile(int dir, const std::string& file, std::string_view content,
                   const std::string& like, FileIdentity& made,
                   const std::function<void(WriteStep)>& onStep) {
  struct stat st;
  if (::fstatat(dir, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return Outcome::fromErrno(EEXIST);
  Written outcome;
  return writeThrough(dir, file, content, like, nullptr, outcome, made, onStep);
}

bool removeIfUnchanged(int dir, const std::string& file, const FileIdentity& made) {
  return isVersion(entryAt(dir, file), made) && ::unlinkat(dir, file.c_str(), 0) == 0;
}

}  // namespace reminders::vdir
