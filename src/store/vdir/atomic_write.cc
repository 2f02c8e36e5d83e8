#include "store/vdir/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "os/io.h"
#include "store/vdir/directory.h"

namespace reminders::vdir {

namespace {

constexpr std::string_view kTemporaryPrefix = ".reminders-save-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kRecordSuffix = ".swap";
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

// The record of the write through `temporary`: its name without ".tmp", and ".swap".
std::string recordName(std::string_view temporary) {
  std::string name(temporary.substr(0, temporary.size() - kTemporarySuffix.size()));
  return name.append(kRecordSuffix);
}

constexpr const char* kReplacedTemporary =
    "Another program replaced the temporary file of the save.";

// What the entry `name` in `dir` is (not followed when it is a symbolic link); nothing when
// there is none or it cannot be looked at.
std::optional<struct stat> entryAt(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

bool isFile(const std::optional<struct stat>& entry, const FileIdentity& file) {
  return entry && S_ISREG(entry->st_mode) && FileIdentity::of(*entry).sameFile(file);
}

bool isRegular(const std::optional<struct stat>& entry) { return entry && S_ISREG(entry->st_mode); }

enum class Link { kRead, kMissing, kOther };  // kOther: no symbolic link, or unreadable

Link readLink(int dir, const std::string& name, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlinkat(dir, name.c_str(), buffer, sizeof buffer);
  if (n < 0) return errno == ENOENT ? Link::kMissing : Link::kOther;
  target.assign(buffer, static_cast<size_t>(n));
  return Link::kRead;
}

// What a write records right before its first swap, so that the next write can tell what a
// crash left under the temporary name: the file it wrote, the version its change was made to,
// and the name of the file it replaces. Written as the target of a symbolic link: the two
// identities and the name, apart by "/" (which no file name holds).
struct SwapRecord {
  FileIdentity made;
  FileIdentity expected;
  std::string file;

  std::string text() const {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "%ju:%ju/%ju:%ju:%jd:%jd:%ld/", uintmax_t{made.device},
                  uintmax_t{made.inode}, uintmax_t{expected.device}, uintmax_t{expected.inode},
                  intmax_t{expected.size}, intmax_t{expected.modified.tv_sec},
                  long{expected.modified.tv_nsec});
    return numbers + file;
  }

  static std::optional<SwapRecord> parse(const std::string& text) {
    uintmax_t madeDevice, madeInode, device, inode;
    intmax_t size, seconds;
    long nanoseconds;
    int used = -1;
    if (std::sscanf(text.c_str(), "%ju:%ju/%ju:%ju:%jd:%jd:%ld/%n", &madeDevice, &madeInode,
                    &device, &inode, &size, &seconds, &nanoseconds, &used) != 7 ||
        used < 0) {
      return std::nullopt;
    }
    SwapRecord r;
    r.made.device = static_cast<dev_t>(madeDevice);
    r.made.inode = static_cast<ino_t>(madeInode);
    r.expected = FileIdentity{static_cast<dev_t>(device),
                              static_cast<ino_t>(inode),
                              static_cast<off_t>(size),
                              {static_cast<time_t>(seconds), nanoseconds}};
    r.file = text.substr(static_cast<size_t>(used));
    if (r.file.empty() || r.file.find('/') != std::string::npos) return std::nullopt;
    return r;
  }
};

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

// Removes the marker and the record of the write through `temporary`. While the temporary name
// holds a file that is kept, the marker goes first: a crash in between then leaves a record
// that nothing names, never a marker whose write seems not to have swapped yet.
void unmark(int dir, const std::string& temporary, bool recorded) {
  const std::string record = recordName(temporary);
  const bool kept = entryAt(dir, temporary).has_value();
  if (recorded && !kept) ::unlinkat(dir, record.c_str(), 0);
  ::unlinkat(dir, kSaveMarker, 0);
  if (recorded && kept) ::unlinkat(dir, record.c_str(), 0);
}

// Finishes or undoes the swap of a write that a crash interrupted after its record: the file it
// wrote goes, and so does the version its change was made to once a regular file holds the
// item's name; a peer's version it swapped out goes back in the place of the file it wrote (or
// of what is no regular file). Whatever else the temporary name holds stays.
void recoverSwap(int dir, const std::string& temporary, const SwapRecord& r) {
  const auto left = entryAt(dir, temporary);
  if (!left) return;
  const auto item = entryAt(dir, r.file);
  if (isFile(left, r.made) || (FileIdentity::of(*left) == r.expected && isRegular(item))) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return;
  }
  if (!S_ISREG(left->st_mode) || !item || (isRegular(item) && !isFile(item, r.made))) return;
  if (swapNames(dir, temporary, r.file) != Swapped::kSwapped) return;
  const auto out = entryAt(dir, temporary);
  if (out && (isFile(out, r.made) || !S_ISREG(out->st_mode))) {
    ::unlinkat(dir, temporary.c_str(), 0);
  }
}

// Puts in order what a write that a crash interrupted left, found through the marker. Before
// its record, the temporary name holds nothing but the write's own file, which goes; after it,
// see recoverSwap. A marker that names anything but a temporary file goes alone, and one that
// is no symbolic link stays (see kSaveMarker).
void removeLeftovers(int dir) {
  std::string temporary;
  if (readLink(dir, kSaveMarker, temporary) != Link::kRead) return;
  bool recorded = false;
  if (isTemporaryName(temporary)) {
    std::string text;
    switch (readLink(dir, recordName(temporary), text)) {
      case Link::kMissing:
        ::unlinkat(dir, temporary.c_str(), 0);
        break;
      case Link::kRead:
        recorded = true;
        if (const auto record = SwapRecord::parse(text)) recoverSwap(dir, temporary, *record);
        break;
      case Link::kOther:
        break;
    }
  }
  unmark(dir, temporary, recorded);
}

// The names one write goes through.
struct WriteNames {
  int dir;
  std::string temporary;
  bool marked = false;    // the marker names `temporary`
  bool recorded = false;  // and the record is there

  // The write is over: the marker and the record go (see unmark).
  void unmark() const {
    if (marked) vdir::unmark(dir, temporary, recorded);
  }
  // The write is given up before its swap: the temporary name holds no one's file but its own.
  Status discard(Status status) const {
    ::unlinkat(dir, temporary.c_str(), 0);
    unmark();
    return status;
  }
};

// Makes the marker name the temporary file before the file is there, so a crash from then on
// leaves nothing the next write cannot find. Where the marker cannot be (a file system without
// symbolic links, or another entry holding its name) the write goes without: what a crash
// leaves then stays, a dot-file that is never taken for an item.
Status mark(WriteNames& names) {
  if (::symlinkat(names.temporary.c_str(), names.dir, kSaveMarker) == 0) {
    names.marked = true;
    return Status();
  }
  if (errno == EEXIST || errno == EPERM || errno == EOPNOTSUPP) return Status();
  return Status::fromErrno(errno);
}

// Creates the temporary file, with the mode and owner of `like` when it is given, writes
// `content` to it and flushes it; `made` is its identity.
Status writeTemporary(const WriteNames& names, std::string_view content, const struct stat* like,
                      FileIdentity& made, const std::function<void(WriteStep)>& onStep) {
  const mode_t mode = like != nullptr ? like->st_mode & 07777 : 0600;
  Fd fd(::openat(names.dir, names.temporary.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return Status::fromErrno(errno);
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
    return Status::fromErrno(error);
  }
  if (half > 0) onStep(WriteStep::kPartlyWritten);
  if (int error = os::writeAll(fd.get(), content.substr(half)); error != 0) {
    return Status::fromErrno(error);
  }
  onStep(WriteStep::kWritten);
  if (::fsync(fd.get()) != 0) return Status::fromErrno(errno);
  onStep(WriteStep::kSynced);
  struct stat written;
  if (::fstat(fd.get(), &written) != 0) return Status::fromErrno(errno);
  made = FileIdentity::of(written);
  return fd.close();
}

// Renames the temporary file to `file`, which is not there. What the name holds afterwards
// must be the file written: another program may have renamed its own onto the temporary name
// since the check. What is no regular file goes from the name again; a regular file stays.
Status renameNew(const WriteNames& names, const std::string& file, const FileIdentity& made,
                 const std::function<void(WriteStep)>& onStep) {
  onStep(WriteStep::kChecked);
  if (renameExclusively(names.dir, names.temporary, file) != 0) {
    return names.discard(Status::fromErrno(errno));
  }
  names.unmark();
  const auto placed = entryAt(names.dir, file);
  if (!isFile(placed, made)) {
    if (placed && !S_ISREG(placed->st_mode)) ::unlinkat(names.dir, file.c_str(), 0);
    return Status::error(kReplacedTemporary);
  }
  onStep(WriteStep::kRenamed);
  return Status();
}

// Where two names cannot be swapped in one step, a plain rename replaces the file; a file
// another program renamed onto the temporary name since the check cannot be taken back then,
// but it is told.
Status renameOver(const WriteNames& names, const std::string& file, const FileIdentity& made,
                  const std::function<void(WriteStep)>& onStep) {
  if (::renameat(names.dir, names.temporary.c_str(), names.dir, file.c_str()) != 0) {
    return names.discard(Status::fromErrno(errno));
  }
  names.unmark();
  if (!isFile(entryAt(names.dir, file), made)) return Status::error(kReplacedTemporary);
  onStep(WriteStep::kRenamed);
  return Status();
}

// After the first swap the file written holds `file`, and the temporary name a version another
// program renamed over `file` between the check and the swap: it goes back in place, and the
// change is to be made again on it. A second version renamed over the file written before the
// swap back comes out then: it is the newer, so it is put in place too, and the first stays
// under the temporary name.
Status putBack(const WriteNames& names, const std::string& file, const FileIdentity& made,
               Written& outcome) {
  outcome = Written::kChanged;
  if (swapNames(names.dir, names.temporary, file) != Swapped::kSwapped) {
    const int error = errno;
    names.unmark();  // the other program's version stays under the temporary name
    return Status::fromErrno(error);
  }
  const auto out = entryAt(names.dir, names.temporary);
  if (!out || isFile(out, made)) {
    if (out) ::unlinkat(names.dir, names.temporary.c_str(), 0);
  } else if (S_ISREG(out->st_mode)) {
    outcome = Written::kReplacedAgain;
    (void)swapNames(names.dir, names.temporary, file);
  }
  names.unmark();
  return Status();
}

// Swaps the temporary file and `file`, still `expected` at the check, and makes sure of what
// came in and what came out. What came in must be the file written: when it is not, another
// program renamed its own file over the temporary name before the swap, or over `file` since;
// a regular file stays in place as the newer version, anything else is swapped back out.
// What came out is removed only when it is `expected`.
Status swapIn(const WriteNames& names, const std::string& file, const FileIdentity& expected,
              const FileIdentity& made, Written& outcome,
              const std::function<void(WriteStep)>& onStep) {
  switch (swapNames(names.dir, names.temporary, file)) {
    case Swapped::kSwapped:
      break;
    case Swapped::kUnsupported:
      return renameOver(names, file, made, onStep);
    case Swapped::kFailed:
      return names.discard(Status::fromErrno(errno));
  }
  const auto in = entryAt(names.dir, file);
  const auto out = entryAt(names.dir, names.temporary);
  onStep(WriteStep::kSwapped);
  const bool outExpected = out && FileIdentity::of(*out) == expected;
  if (isFile(in, made) && (!out || outExpected)) {
    if (out) ::unlinkat(names.dir, names.temporary.c_str(), 0);
    names.unmark();
    onStep(WriteStep::kRenamed);
    return Status();
  }
  if (isFile(in, made)) return putBack(names, file, made, outcome);
  outcome = Written::kChanged;
  if (!in || S_ISREG(in->st_mode)) {
    if (outExpected) ::unlinkat(names.dir, names.temporary.c_str(), 0);
    names.unmark();
    return Status();
  }
  if (out && swapNames(names.dir, names.temporary, file) == Swapped::kSwapped) {
    const auto back = entryAt(names.dir, names.temporary);
    if (back && !S_ISREG(back->st_mode)) ::unlinkat(names.dir, names.temporary.c_str(), 0);
  }
  names.unmark();
  return Status::error(kReplacedTemporary);
}

// Writes `content` to a new temporary file in `dir` with the mode and owner of `like` (when it
// is there), flushes it and renames it to `file`: with `expected`, over the file it names (see
// replaceFile), else only where there is none.
Status writeThrough(int dir, const std::string& file, std::string_view content,
                    const std::string& like, const FileIdentity* expected, Written& outcome,
                    FileIdentity& made, const std::function<void(WriteStep)>& onStep) {
  outcome = Written::kDone;
  struct stat st;
  const bool hasLike = ::fstatat(dir, like.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (expected != nullptr && (!hasLike || !(FileIdentity::of(st) == *expected))) {
    outcome = Written::kChanged;
    return Status();
  }
  removeLeftovers(dir);
  WriteNames names{dir, std::string()};
  if (Status named = newTemporaryName(names.temporary); !named.ok()) return named;
  if (Status marked = mark(names); !marked.ok()) return marked;
  if (Status written = writeTemporary(names, content, hasLike ? &st : nullptr, made, onStep);
      !written.ok()) {
    return names.discard(written);
  }
  // Immediately before the rename: the temporary name still holds the file written (nothing
  // another program put there is ever renamed onto an item) ...
  if (!isFile(entryAt(dir, names.temporary), made)) {
    return names.discard(Status::error(kReplacedTemporary));
  }
  if (expected == nullptr) return renameNew(names, file, made, onStep);
  // ... and the file to replace is still the one the change was made to.
  const auto current = entryAt(dir, file);
  if (!current || !(FileIdentity::of(*current) == *expected)) {
    outcome = Written::kChanged;
    return names.discard(Status());
  }
  if (names.marked) {
    const SwapRecord record{made, *expected, file};
    const std::string recordPath = recordName(names.temporary);
    if (::symlinkat(record.text().c_str(), dir, recordPath.c_str()) != 0) {
      return names.discard(Status::fromErrno(errno));
    }
    names.recorded = true;
  }
  onStep(WriteStep::kChecked);
  return swapIn(names, file, *expected, made, outcome, onStep);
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
  const auto current = entryAt(dir, file);
  return current && FileIdentity::of(*current) == made && ::unlinkat(dir, file.c_str(), 0) == 0;
}

}  // namespace reminders::vdir
