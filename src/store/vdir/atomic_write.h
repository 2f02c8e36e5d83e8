// The replacement of a file through a temporary one: write, flush, swap, flush the directory.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "store/outcome.h"
#include "store/vdir/file_read.h"

namespace reminders::vdir {

// The temporary files a write goes through are named `.reminders-save-` and 32 random hex digits
// and `.tmp`: starting with a dot and not ending in ".ics", they are never taken for items, and
// no other program can know the name before the file is there. While a write is under way the
// symbolic link kSaveMarker in the directory names its temporary file, so that what a write a
// crash interrupted left is found without listing the directory (the next write puts it in
// order: see write_names.h). An entry of that name that is no symbolic link is left as it is,
// and writes go on without the marker. Writes in a directory hold its lock (see lockExclusive),
// so there is never more than one.
inline constexpr const char* kSaveMarker = ".reminders-save.pending";

// The steps of replaceFile and createFile, in order.
enum class WriteStep {
  kTemporaryCreated,
  kPartlyWritten,
  kWritten,
  kSynced,
  kChecked,  // both names checked, right before the rename (or the first swap)
  kSwapped,  // replaceFile only: the first swap made and looked at, nothing swapped back yet
  kRenamed,
};

// How a write through a temporary file ended when it did not fail.
enum class Written {
  kDone,     // the new file is in place
  kChanged,  // the file to replace is no longer the one expected: nothing was replaced
  // Another program renamed its versions over the file twice during the swap: the newer is in
  // place, the older kept under the temporary name; nothing was replaced.
  kReplacedAgain,
};

// Replaces `file` in `dir` by `content`, provided it is still the file `expected` names:
// puts in order what an interrupted write left, writes the content to a new temporary file
// there (with the old file's mode, and its owner where this process may give it) and flushes
// it; then, immediately before the rename, checks that the temporary name still holds the file
// written and `file` is still `expected`, and renames the one over the other. Where the system
// can swap two names in one step, the new file takes the old one's place so, and both sides are
// looked at afterwards: what came in must be the file written (else another program renamed its
// own file onto the temporary name: a regular file stays as the newer version, anything else is
// swapped out again and the write fails); what came out is removed only when it is `expected`.
// A version a peer renamed over `file` between the check and the swap goes back in place; one
// renamed over it again before that is the newer and goes in place, the first staying under the
// temporary name (kReplacedAgain). Nothing another program renamed over `file` is ever removed.
// When `file` is no longer `expected`, at the start or at either check, `outcome` is kChanged and
// the file another program left there stays. Only to be called while holding the directory's
// lock (see lockExclusive). `onStep` is called after each step. On failure, and on kChanged,
// `file` holds what it held, or what another program renamed over it.
Outcome replaceFile(int dir, const std::string& file, std::string_view content,
                    const FileIdentity& expected, Written& outcome,
                    const std::function<void(WriteStep)>& onStep);

// Creates `file` in `dir` with `content` as replaceFile writes it, with the mode and owner of
// the file `like` in `dir` (0600 and this process's when there is none), but never over a file
// already there: then it fails with EEXIST and nothing is written. `made` is the identity of
// the file written. What the rename brought to `file` must be that file: anything else that is
// no regular file goes again, and the write fails.
Outcome createFile(int dir, const std::string& file, std::string_view content,
                   const std::string& like, FileIdentity& made,
                   const std::function<void(WriteStep)>& onStep);

// Removes `file` from `dir` when it is still the file `made` names; whether it did.
bool removeIfUnchanged(int dir, const std::string& file, const FileIdentity& made);

}  // namespace reminders::vdir
