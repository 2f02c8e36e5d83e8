#include "store/vdir/save.h"

#include <cerrno>

#include "store/vdir/layout.h"
#include "store/vdir/posix_file.h"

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
  const Fd root = openRoot(*rootPath);
  const Fd accountDir = openDirectoryAt(root.get(), list.account());
  const Fd dir = openDirectoryAt(accountDir.get(), list.list());
  if (!dir.valid()) {
    return Status::error("The list " + listName + " is no longer in the local store.");
  }
  if (!ownerMayWrite(dir.get())) {
    return Status::error("The list " + listName + " is read-only on disk.");
  }
  // Saves of one list wait for each other, and each edits the file as the last one left it.
  if (Status locked = lockExclusive(dir.get()); !locked.ok()) {
    return locked.within("Could not lock the list " + listName);
  }
  const std::string file = r.fileName();
  std::string bytes;
  if (Status read = readFileAt(dir.get(), file.c_str(), bytes); !read.ok()) {
    if (read.errnoValue() == ENOENT) {
      return Status::error("The reminder's file is no longer in the local store.");
    }
    return read.within("Could not read the reminder's file");
  }
  ReminderFields fields;
  if (readItem(bytes, fields) != ItemKind::kReminder) {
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
  std::string edited;
  if (Status status = editItem(bytes, change, edited); !status.ok()) return status;
  if (readItem(edited, fields) != ItemKind::kReminder) {
    return Status::error(
        "The change would have left the reminder's file unreadable, so it was not saved.");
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
