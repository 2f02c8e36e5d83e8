// The save of a reminder: its changes edited into its file as the file is now, written through
// a temporary file under the list's lock.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "store/outcome.h"
#include "store/vdir/reminder.h"

namespace reminders::vdir {

// The steps of a save, in order. A close that writes a repeating reminder's next occurrence
// goes through the steps from kTemporaryCreated twice: for the new file, then for the closed one.
// A save that starts again on the version another program renamed over the file meanwhile goes
// through them again from kLocked.
enum class SaveStep {
  kLocked,            // the list's lock is held and the file read again
  kTemporaryCreated,  // the temporary file exists, empty
  kPartlyWritten,     // half of the new content is in it
  kWritten,           // all of it
  kSynced,            // flushed to disk
  kRenamed,           // renamed over the item (to the new item's name)
  kDirectorySynced,   // the directory flushed
};

// Saves what the helper changed in `reminder` to its file in the store at `root`. A close of a
// repeating reminder first creates its next occurrence's file (see series_split.h), unless that
// occurrence's file is there already; a name another file holds gives it another. Refused when the
// list is gone or read-only, the file is gone or no longer a reminder, its alarms changed while the
// helper moves one, a close meets a rule it cannot follow, or the change cannot be written; the
// file is then as it was, and a next occurrence the close wrote is taken back. Saves of one list by
// any process wait for each other (the caller serializes those of one process); another program
// that renames its own version over the file meanwhile is found right before the rename, and the
// change is made again on that version (a few times at most, or none when it renames a second
// version over the file during the swap: then the save is refused and the other program's file
// stays). `onStep` (which may be empty) is called at each step, again for each new start.
Outcome saveReminder(const std::optional<std::string>& root, const VdirReminder& reminder,
                     const std::function<void(SaveStep)>& onStep);

}  // namespace reminders::vdir
