#include "store/vdir/write_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "os/io.h"
#include "store/vdir/atomic_write.h"

namespace reminders::vdir {
namespace {

constexpr std::string_view kTemporaryPrefix = ".reminders-save-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kRandomBytes = 16;

std::string stemWith(std::string_view temporary, std::string_view suffix) {
  std::string name(temporary.substr(0, temporary.size() - kTemporarySuffix.size()));
  return name.append(suffix);
}

enum class Link { kRead, kMissing, kOther };  // kOther: no symbolic link, or unreadable

Link readLink(int dir, const std::string& name, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlinkat(dir, name.c_str(), buffer, sizeof buffer);
  if (n < 0) return errno == ENOENT ? Link::kMissing : Link::kOther;
  target.assign(buffer, static_cast<size_t>(n));
  return Link::kRead;
}

// The temporary name of a write a crash interrupted after its record: see removeLeftovers.
void recoverTemporary(int dir, const std::string& temporary, const SwapRecord& r) {
  const auto left = entryAt(dir, temporary);
  if (!left) return;
  const auto item = entryAt(dir, r.file);
  if (isFile(left, r.made) || (isVersion(left, r.expected) && isRegular(item))) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return;
  }
  // A regular file other than these goes back in the place of the file written, or of what is
  // no regular file.
  if (!S_ISREG(left->st_mode) || !item || (S_ISREG(item->st_mode) && !isFile(item, r.made))) {
    return;
  }
  if (swapNames(dir, temporary, r.file) != Swapped::kSwapped) return;
  const auto out = entryAt(dir, temporary);
  if (out && (isFile(out, r.made) || !S_ISREG(out->st_mode))) {
    ::unlinkat(dir, temporary.c_str(), 0);
  }
}

// The second name of that write: the version replaced takes the item's place again when
// something that is no regular file holds it.
void recoverBackup(int dir, const std::string& backup, const SwapRecord& r) {
  const auto item = entryAt(dir, r.file);
  if (!item || S_ISREG(item->st_mode) || !isVersion(entryAt(dir, backup), r.expected)) return;
  (void)swapNames(dir, backup, r.file);
}

}  // namespace

Outcome newTemporaryName(std::string& name) {
  unsigned char bytes[kRandomBytes];
  if (const int error = os::fillRandom(bytes, sizeof bytes); error != 0) {
    return Outcome::fromErrno(error);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  name.assign(kTemporaryPrefix);
  for (const unsigned char b : bytes) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  name.append(kTemporarySuffix);
  return Outcome();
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

std::string recordName(std::string_view temporary) { return stemWith(temporary, ".swap"); }

std::string backupName(std::string_view temporary) { return stemWith(temporary, ".old"); }

std::optional<struct stat> entryAt(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

bool isFile(const std::optional<struct stat>& entry, const FileIdentity& file) {
  return isRegular(entry) && FileIdentity::of(*entry).sameFile(file);
}

bool isRegular(const std::optional<struct stat>& entry) { return entry && S_ISREG(entry->st_mode); }

bool isVersion(const std::optional<struct stat>& entry, const FileIdentity& expected) {
  return isRegular(entry) && FileIdentity::of(*entry) == expected;
}

Swapped swapNames(int dir, const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
  if (::renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE) == 0) return Swapped::kSwapped;
  return errno == EINVAL || errno == ENOSYS ? Swapped::kUnsupported : Swapped::kFailed;
#else
  return Swapped::kUnsupported;
#endif
}

std::string SwapRecord::text() const {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%ju:%ju/%ju:%ju:%jd:%jd:%ld/", uintmax_t{made.device},
                uintmax_t{made.inode}, uintmax_t{expected.device}, uintmax_t{expected.inode},
                intmax_t{expected.size}, intmax_t{expected.modified.tv_sec},
                long{expected.modified.tv_nsec});
  return numbers + file;
}

std::optional<SwapRecord> SwapRecord::parse(const std::string& text) {
  uintmax_t madeDevice, madeInode, device, inode;
  intmax_t size, seconds;
  long nanoseconds;
  int used = -1;
  if (std::sscanf(text.c_str(), "%ju:%ju/%ju:%ju:%jd:%jd:%ld/%n", &madeDevice, &madeInode, &device,
                  &inode, &size, &seconds, &nanoseconds, &used) != 7 ||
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

void endWrite(int dir, const std::string& temporary, bool marked, bool recorded,
              const std::optional<FileIdentity>& expected) {
  const std::string backup = backupName(temporary);
  if (const auto second = entryAt(dir, backup)) {
    if (!S_ISREG(second->st_mode) || (expected && isVersion(second, *expected))) {
      ::unlinkat(dir, backup.c_str(), 0);
    }
  }
  const std::string record = recordName(temporary);
  const bool kept = entryAt(dir, temporary).has_value();
  if (recorded && !kept) ::unlinkat(dir, record.c_str(), 0);
  if (marked) ::unlinkat(dir, kSaveMarker, 0);
  if (recorded && kept) ::unlinkat(dir, record.c_str(), 0);
}

void removeLeftovers(int dir) {
  std::string temporary;
  if (readLink(dir, kSaveMarker, temporary) != Link::kRead) return;
  if (!isTemporaryName(temporary)) {
    ::unlinkat(dir, kSaveMarker, 0);
    return;
  }
  std::string text;
  switch (readLink(dir, recordName(temporary), text)) {
    case Link::kMissing: {
      // Nothing was swapped yet: the second name is one more of the item's (or of the version
      // a peer replaced since), never its only one.
      ::unlinkat(dir, temporary.c_str(), 0);
      if (isRegular(entryAt(dir, backupName(temporary)))) {
        ::unlinkat(dir, backupName(temporary).c_str(), 0);
      }
      endWrite(dir, temporary, true, false, std::nullopt);
      return;
    }
    case Link::kRead:
      if (const auto record = SwapRecord::parse(text)) {
        recoverBackup(dir, backupName(temporary), *record);
        recoverTemporary(dir, temporary, *record);
        endWrite(dir, temporary, true, true, record->expected);
        return;
      }
      endWrite(dir, temporary, true, true, std::nullopt);
      return;
    case Link::kOther:
      endWrite(dir, temporary, true, false, std::nullopt);
      return;
  }
}

}  // namespace reminders::vdir
