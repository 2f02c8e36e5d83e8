#include "store/vdir/save.h"

#include <cerrno>

#include "store/vdir/atomic_write.h"
#include "store/vdir/directory.h"
#include "store/vdir/file_read.h"
#include "store/vdir/ical.h"
#include "store/vdir/layout.h"
#include "store/vdir/series_split.h"

namespace reminders::vdir {
namespace {

// The save step a write step is, if it is one.
std::optional<SaveStep> saveStep(WriteStep step) {
  switch (step) {
    case WriteStep::kTemporaryCreated:
      return SaveStep::kTemporaryCreated;
    case WriteStep::kPartlyWritten:
      return SaveStep::kPartlyWritten;
    case WriteStep::kWritten:
      return SaveStep::kWritten;
    case WriteStep::kSynced:
      return SaveStep::kSynced;
    case WriteStep::kChecked:
    case WriteStep::kSwapped:
      return std::nullopt;
    case WriteStep::kRenamed:
      return SaveStep::kRenamed;
  }
  return std::nullopt;
}

// How many times a save starts again from the file another program put in place of the one it
// read while it was writing.
constexpr int kAttempts = 4;

// How many names a next occurrence may take: the one derived from the series and the
// occurrence, then others derived from them too, while other files hold the first ones.
constexpr int kOccurrenceNames = 4;

// Writes `next`, the next occurrence of the reminder `itemName` whose file `bytes` is being
// closed at `now`, beside that file `like`, under the first of its names that is free or holds
// that occurrence already (left by a close a crash interrupted: it is kept as it is). `created`
// is the file written, if one was, under `name`.
Outcome writeNextOccurrence(int dir, const std::string& like, std::string_view bytes,
                            std::string_view itemName, Instant now, NextOccurrence next,
                            std::optional<FileIdentity>& created, std::string& name,
                            const std::function<void(WriteStep)>& onStep) {
  for (int variant = 0; variant < kOccurrenceNames; ++variant) {
    if (variant > 0) {
      std::optional<SeriesSplit> other;
      if (Outcome split = splitSeries(bytes, itemName, now, other, variant); !split.ok()) {
        return split;
      }
      if (!other || !other->next) break;
      next = std::move(*other->next);
    }
    if (next.bytes.size() > kMaxItemBytes) {
      return Outcome::error(
          "The reminder's next occurrence would be too large a file, so it was not closed.");
    }
    FileIdentity made;
    const Outcome written = createFile(dir, next.fileName, next.bytes, like, made, onStep);
    if (written.ok()) {
      created = made;
      name = next.fileName;
      return Outcome();
    }
    if (written.errnoValue() != EEXIST) {
      return written.within("Could not save the reminder's next occurrence");
    }
    // A symbolic link, a folder, a file that does not parse or another reminder holds the name.
    std::string there;
    if (readFileAt(dir, next.fileName.c_str(), kMaxItemBytes, there).ok() &&
        isOccurrenceFile(there, next)) {
      return Outcome();
    }
  }
  return Outcome::error(
      "Other files hold the names of the reminder's next occurrence, so it was not closed.");
}

// Opens the list's folder for a save and takes its lock: saves of one list wait for each other,
// and each edits the file as the last one left it.
Outcome openListLocked(const std::optional<std::string>& rootPath, const VdirList& list, Fd& dir) {
  const std::string listName = "\"" + list.id() + "\"";
  if (!rootPath) return Outcome::error("The local store has no folder.");
  Fd root, accountDir;
  Outcome opened = openRoot(*rootPath, root);
  if (opened.ok()) opened = openDirectoryAt(root.get(), list.account(), accountDir);
  if (opened.ok()) opened = openDirectoryAt(accountDir.get(), list.list(), dir);
  if (opened.notThere()) {
    return Outcome::error("The list " + listName + " is no longer in the local store.");
  }
  if (!opened.ok()) return opened.within("Could not open the list " + listName);
  if (!ownerMayWrite(dir.get())) {
    return Outcome::error("The list " + listName + " is read-only on disk.");
  }
  if (Outcome locked = lockExclusive(dir.get()); !locked.ok()) {
    return locked.within("Could not lock the list " + listName);
  }
  return Outcome();
}

// The reminder's change edited into its file as the file is now.
struct Edit {
  std::string bytes;      // the file as it was read
  FileIdentity identity;  // and what it was
  Instant now;            // the time of the change
  std::string edited;     // the file with the change
  // For the close of a repeating reminder: the closed one, which stops repeating, and its next
  // occurrence, a file of its own.
  std::optional<SeriesSplit> series;
};

// Reads the reminder's file `file` in `dir` and edits the change into it.
Outcome editFile(int dir, const std::string& file, const VdirReminder& r, Edit& edit,
                 const std::function<void()>& locked) {
  const Outcome read = readFileAt(dir, file.c_str(), kMaxItemBytes, edit.bytes, &edit.identity);
  if (read.notThere())
    return Outcome::error("The reminder's file is no longer in the local store.");
  if (!read.ok() && !unusableFile(read)) return read.within("Could not read the reminder's file");
  ReminderFields fields;
  if (!read.ok() || readItem(edit.bytes, fields) != ItemKind::kReminder) {
    return Outcome::error(
        "The reminder's file was changed into something the local store cannot read, "
        "so it was left as it is.");
  }
  locked();
  ItemChange change;
  if (Outcome changed = r.change(now(), change); !changed.ok()) return changed;
  edit.now = change.now;
  if (!change.alarmTriggers.empty() && fields.alarms.size() != r.storedAlarmCount()) {
    return Outcome::error(
        "The reminder's alarms were changed by another program, so nothing was saved.");
  }
  edit.series.reset();
  if (change.completed == true) {
    if (Outcome split = splitSeries(edit.bytes, r.name(), change.now, edit.series); !split.ok()) {
      return split;
    }
  }
  const std::string_view base =
      edit.series ? std::string_view(edit.series->completedBytes) : edit.bytes;
  if (Outcome status = editItem(base, change, edit.edited); !status.ok()) return status;
  if (edit.edited.size() > kMaxItemBytes || readItem(edit.edited, fields) != ItemKind::kReminder) {
    return Outcome::error(
        "The change would have left the reminder's file unreadable, so it was not saved.");
  }
  return Outcome();
}

// Writes what `edit` holds: the next occurrence first, so a crash before the closed one is
// written leaves the series open beside it; its name comes from the series and the occurrence,
// so the close repeated then finds it there and keeps it as it is. A close that does not
// complete takes back the next occurrence it wrote: it is all or nothing.
Outcome writeEdit(int dir, const std::string& file, const VdirReminder& r, const Edit& edit,
                  Written& outcome, const std::function<void(SaveStep)>& step,
                  const std::function<void(WriteStep)>& writeStep) {
  std::optional<FileIdentity> created;
  std::string createdName;
  const auto takeBackNext = [&] {
    if (created && removeIfUnchanged(dir, createdName, *created)) (void)syncDirectory(dir);
  };
  if (edit.series && edit.series->next) {
    if (Outcome written = writeNextOccurrence(dir, file, edit.bytes, r.name(), edit.now,
                                              *edit.series->next, created, createdName, writeStep);
        !written.ok()) {
      return written;
    }
    if (Outcome synced = syncDirectory(dir); !synced.ok()) {
      takeBackNext();
      return synced.within(
          "The reminder's next occurrence could not be flushed to disk, so it was not closed");
    }
    if (created) step(SaveStep::kDirectorySynced);
  }
  const Outcome written = replaceFile(dir, file, edit.edited, edit.identity, outcome, writeStep);
  if (!written.ok() || outcome != Written::kDone) takeBackNext();
  if (!written.ok()) return written.within("Could not save the reminder");
  return Outcome();
}

}  // namespace

Outcome saveReminder(const std::optional<std::string>& rootPath, const VdirReminder& r,
                     const std::function<void(SaveStep)>& onStep) {
  const std::function<void(SaveStep)> step = [&](SaveStep s) {
    if (onStep) onStep(s);
  };
  const std::function<void(WriteStep)> writeStep = [&](WriteStep s) {
    if (const auto at = saveStep(s)) step(*at);
  };
  Fd dir;
  if (Outcome opened = openListLocked(rootPath, *r.list(), dir); !opened.ok()) return opened;
  const std::string file = r.fileName();
  // Other programs do not take the lock: one that renames its own version over the file while
  // the change is written is found right before the rename, and the change is made again on
  // what it wrote.
  Edit edit;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (Outcome edited = editFile(dir.get(), file, r, edit, [&] { step(SaveStep::kLocked); });
        !edited.ok()) {
      return edited;
    }
    Written outcome = Written::kDone;
    if (Outcome written = writeEdit(dir.get(), file, r, edit, outcome, step, writeStep);
        !written.ok()) {
      return written;
    }
    if (outcome == Written::kChanged) continue;
    if (outcome == Written::kReplacedAgain) break;
    if (Outcome synced = syncDirectory(dir.get()); !synced.ok()) {
      return synced.within(
          "The reminder was saved, but the list's folder could not be flushed to disk");
    }
    step(SaveStep::kDirectorySynced);
    return Outcome();
  }
  return Outcome::error(
      "Another program kept replacing the reminder's file while it was saved, so nothing was "
      "saved.");
}

}  // namespace reminders::vdir
