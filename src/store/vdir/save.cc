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
Status writeNextOccurrence(int dir, const std::string& like, std::string_view bytes,
                           std::string_view itemName, Instant now, NextOccurrence next,
                           std::optional<FileIdentity>& created, std::string& name,
                           const std::function<void(WriteStep)>& onStep) {
  for (int variant = 0; variant < kOccurrenceNames; ++variant) {
    if (variant > 0) {
      std::optional<SeriesSplit> other;
      if (Status split = splitSeries(bytes, itemName, now, other, variant); !split.ok()) {
        return split;
      }
      if (!other || !other->next) break;
      next = std::move(*other->next);
    }
    if (next.bytes.size() > kMaxItemBytes) {
      return Status::error(
          "The reminder's next occurrence would be too large a file, so it was not closed.");
    }
    FileIdentity made;
    const Status written = createFile(dir, next.fileName, next.bytes, like, made, onStep);
    if (written.ok()) {
      created = made;
      name = next.fileName;
      return Status();
    }
    if (written.errnoValue() != EEXIST) {
      return written.within("Could not save the reminder's next occurrence");
    }
    // A symbolic link, a folder, a file that does not parse or another reminder holds the name.
    std::string there;
    if (readFileAt(dir, next.fileName.c_str(), kMaxItemBytes, there).ok() &&
        isOccurrenceFile(there, next)) {
      return Status();
    }
  }
  return Status::error(
      "Other files hold the names of the reminder's next occurrence, so it was not closed.");
}

}  // namespace

Status saveReminder(const std::optional<std::string>& rootPath, const VdirReminder& r,
                    const std::function<void(SaveStep)>& onStep) {
  const auto step = [&](SaveStep s) {
    if (onStep) onStep(s);
  };
  const auto writeStep = [&](WriteStep s) {
    if (const auto at = saveStep(s)) step(*at);
  };
  const VdirList& list = *r.list();
  const std::string listName = "\"" + list.id() + "\"";
  if (!rootPath) return Status::error("The local store has no folder.");
  Fd root, accountDir, dir;
  Status opened = openRoot(*rootPath, root);
  if (opened.ok()) opened = openDirectoryAt(root.get(), list.account(), accountDir);
  if (opened.ok()) opened = openDirectoryAt(accountDir.get(), list.list(), dir);
  if (opened.notThere()) {
    return Status::error("The list " + listName + " is no longer in the local store.");
  }
  if (!opened.ok()) return opened.within("Could not open the list " + listName);
  if (!ownerMayWrite(dir.get())) {
    return Status::error("The list " + listName + " is read-only on disk.");
  }
  // Saves of one list wait for each other, and each edits the file as the last one left it.
  if (Status locked = lockExclusive(dir.get()); !locked.ok()) {
    return locked.within("Could not lock the list " + listName);
  }
  const std::string file = r.fileName();
  // Other programs do not take the lock: one that renames its own version over the file while
  // the change is written is found right before the rename, and the change is made again on
  // what it wrote.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string bytes;
    FileIdentity identity;
    const Status read = readFileAt(dir.get(), file.c_str(), kMaxItemBytes, bytes, &identity);
    if (read.notThere()) {
      return Status::error("The reminder's file is no longer in the local store.");
    }
    if (!read.ok() && !unusableFile(read)) {
      return read.within("Could not read the reminder's file");
    }
    ReminderFields fields;
    if (!read.ok() || readItem(bytes, fields) != ItemKind::kReminder) {
      return Status::error(
          "The reminder's file was changed into something the local store cannot read, "
          "so it was left as it is.");
    }
    step(SaveStep::kLocked);
    ItemChange change;
    if (Status changed = r.change(now(), change); !changed.ok()) return changed;
    if (!change.alarmTriggers.empty() && fields.alarms.size() != r.storedAlarmCount()) {
      return Status::error(
          "The reminder's alarms were changed by another program, so nothing was saved.");
    }
    // Closing one occurrence of a repeating reminder: the closed one stops repeating, and its
    // next occurrence becomes a file of its own.
    std::optional<SeriesSplit> series;
    if (change.completed == true) {
      if (Status split = splitSeries(bytes, r.name(), change.now, series); !split.ok()) {
        return split;
      }
    }
    std::string edited;
    const std::string_view base = series ? std::string_view(series->completedBytes) : bytes;
    if (Status status = editItem(base, change, edited); !status.ok()) return status;
    if (edited.size() > kMaxItemBytes || readItem(edited, fields) != ItemKind::kReminder) {
      return Status::error(
          "The change would have left the reminder's file unreadable, so it was not saved.");
    }
    // The next occurrence is written first, so a crash before the closed one is written leaves
    // the series open beside it; its name comes from the series and the occurrence, so the
    // close repeated then finds it there and keeps it as it is. A close that does not complete
    // takes back the next occurrence it wrote: it is all or nothing.
    std::optional<FileIdentity> created;
    std::string createdName;
    const auto takeBackNext = [&] {
      if (created && removeIfUnchanged(dir.get(), createdName, *created)) {
        (void)syncDirectory(dir.get());
      }
    };
    if (series && series->next) {
      if (Status written = writeNextOccurrence(dir.get(), file, bytes, r.name(), change.now,
                                               *series->next, created, createdName, writeStep);
          !written.ok()) {
        return written;
      }
      if (Status synced = syncDirectory(dir.get()); !synced.ok()) {
        takeBackNext();
        return synced.within(
            "The reminder's next occurrence could not be flushed to disk, so it was not closed");
      }
      if (created) step(SaveStep::kDirectorySynced);
    }
    Written outcome = Written::kDone;
    const Status written = replaceFile(dir.get(), file, edited, identity, outcome, writeStep);
    if (!written.ok()) {
      takeBackNext();
      return written.within("Could not save the reminder");
    }
    if (outcome == Written::kChanged) {
      takeBackNext();
      continue;
    }
    if (outcome == Written::kReplacedAgain) {
      takeBackNext();
      break;
    }
    if (Status synced = syncDirectory(dir.get()); !synced.ok()) {
      return synced.within(
          "The reminder was saved, but the list's folder could not be flushed to disk");
    }
    step(SaveStep::kDirectorySynced);
    return Status();
  }
  return Status::error(
      "Another program kept replacing the reminder's file while it was saved, so nothing was "
      "saved.");
}

}  // namespace reminders::vdir
