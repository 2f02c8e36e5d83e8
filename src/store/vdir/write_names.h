// The names a write through a temporary file goes through (see atomic_write.h), and what the
// next write does with those a crash left.
//
// A write of `file` in a directory, under the directory's lock, goes through:
//  - the temporary file, `.reminders-save-` and 32 random hex digits and `.tmp`, named by the
//    marker kSaveMarker (a symbolic link) from before the file is made;
//  - when it replaces a file, a second name for the version it replaces (the temporary name's
//    stem and `.old`), made right after the check, so that version keeps a name no rename onto
//    the temporary name can take;
//  - and right before the first swap the record (the stem and `.swap`, a symbolic link) of the
//    file written, the version replaced and `file`.
// Each goes when the write ends, the marker last but for a temporary file that is kept.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "store/outcome.h"
#include "store/vdir/file_read.h"

namespace reminders::vdir {

// A new temporary name: no other program can know it before the marker names it.
Outcome newTemporaryName(std::string& name);
bool isTemporaryName(std::string_view name);

// The record and the second name of the write through the temporary name `temporary`.
std::string recordName(std::string_view temporary);
std::string backupName(std::string_view temporary);

// What the entry `name` in `dir` is (not followed when it is a symbolic link); nothing when
// there is none or it cannot be looked at.
std::optional<struct stat> entryAt(int dir, const std::string& name);
// Whether `entry` is the regular file `file` (its device and inode).
bool isFile(const std::optional<struct stat>& entry, const FileIdentity& file);
bool isRegular(const std::optional<struct stat>& entry);
// Whether `entry` is still the version `expected` (its device, inode, size and time).
bool isVersion(const std::optional<struct stat>& entry, const FileIdentity& expected);

// How a swap of two names in one step went.
enum class Swapped { kSwapped, kUnsupported, kFailed };
Swapped swapNames(int dir, const std::string& a, const std::string& b);

// What a write records right before its first swap.
struct SwapRecord {
  FileIdentity made;      // the file it wrote
  FileIdentity expected;  // the version its change was made to
  std::string file;       // the name of the file it replaces

  // As the target of a symbolic link: the two identities and the name, apart by "/" (which no
  // file name holds).
  std::string text() const;
  static std::optional<SwapRecord> parse(const std::string& text);
};

// Ends a write through `temporary`: its second name goes when it holds `expected` or no regular
// file, then the marker when the write `marked` and the record when it `recorded`. While the
// temporary name holds a file that is kept, the marker goes before the record: a crash in between
// leaves a record nothing names, never a marker whose write seems not to have swapped yet.
void endWrite(int dir, const std::string& temporary, bool marked, bool recorded,
              const std::optional<FileIdentity>& expected);

// Puts in order what a write that a crash interrupted left, found through the marker: before
// its record, the temporary name and the second name hold nothing but the write's own file and
// a second name of the item, which go. After it, the file it wrote goes, and the version its
// change was made to once a regular file holds the item's name (from its second name, it takes
// the item's place again when something else does); a peer's version it swapped out goes back
// in the place of the file it wrote. Whatever else the temporary name holds stays. A marker
// that names anything but a temporary file goes alone, and one that is no symbolic link stays.
void removeLeftovers(int dir);

}  // namespace reminders::vdir
