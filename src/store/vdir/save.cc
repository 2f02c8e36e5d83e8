#include "store/vdir/save.h"

#include <cerrno>

#include "store/vdir/ical_time.h"
#include "store/vdir/layout.h"
#include "store/vdir/posix_file.h"
#include "store/vdir/series_split.h"

namespace reminders::vdir {
namespace {

SaveStep saveStep(WriteStep step) {
  switch (step) {
    case WriteStep::kTemporaryCreated:
      return SaveStep::kTemporaryCreated;
    case WriteStep::kPartlyWritten:
      return SaveStep::kPartlyWritten;
    case WriteStep::kWritten:
      return SaveStep::kWritten;
    case WriteStep::kSynced:
      return SaveStep::kSynced;
    case WriteStep::kRenamed:
      return SaveStep::kRenamed;
  }
  return SaveStep::kRenamed;
}

}  // namespace

Status saveReminder(const std::optional<std::string>& rootPath, const VdirReminder& r,
                    const std::function<void(SaveStep)>& onStep) {
  const auto step = [&](SaveStep s) {
    if (onStep) onStep(s);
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
  std::string bytes;
  const Status read = readFileAt(dir.get(), file.c_str(), kMaxItemBytes, bytes);
  if (read.notThere()) {
    return Status::error("The reminder's file is no longer in the local store.");
  }
  if (!read.ok() && !unusableFile(read)) return read.within("Could not read the reminder's file");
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
    if (Status split = splitSeries(bytes, r.name(), change.now, series); !split.ok()) return split;
  }
  std::string edited;
  const std::string_view base = series ? std::string_view(series->completedBytes) : bytes;
  if (Status status = editItem(base, change, edited); !status.ok()) return status;
  if (edited.size() > kMaxItemBytes || readItem(edited, fields) != ItemKind::kReminder) {
    return Status::error(
        "The change would have left the reminder's file unreadable, so it was not saved.");
  }
  // The next occurrence is written first, so a crash before the closed one is written leaves
  // the series open beside it; its name comes from the series and the occurrence, so the close
  // repeated then finds it there and keeps it as it is.
  if (series && series->next) {
    const NextOccurrence& next = *series->next;
    if (next.bytes.size() > kMaxItemBytes) {
      return Status::error(
          "The reminder's next occurrence would be too large a file, so it was not closed.");
    }
    const Status created = createFile(dir.get(), next.fileName, next.bytes, file,
                                      [&](WriteStep s) { step(saveStep(s)); });
    if (!created.ok() && created.errnoValue() != EEXIST) {
      return created.within("Could not save the reminder's next occurrence");
    }
    if (Status synced = syncDirectory(dir.get()); !synced.ok()) {
      return synced.within(
          "The reminder's next occurrence was saved, but the list's folder could not be flushed "
          "to disk");
    }
    if (created.ok()) step(SaveStep::kDirectorySynced);
  }
  const Status written =
      replaceFile(dir.get(), file, edited, [&](WriteStep s) { step(saveStep(s)); });
  if (!written.ok()) return written.within("Could not save the reminder");
  if (Status synced = syncDirectory(dir.get()); !synced.ok()) {
    return synced.within(
        "The reminder was saved, but the list's folder could not be flushed to disk");
  }
  step(SaveStep::kDirectorySynced);
  return Status();
}

}  // namespace reminders::vdir
