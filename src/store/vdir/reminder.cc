#include "store/vdir/reminder.h"

#include <algorithm>

#include "store/vdir/directory.h"
#include "store/vdir/file_read.h"
#include "store/vdir/layout.h"

namespace reminders::vdir {
namespace {

constexpr uint64_t kEntityMaskEvent = 1u << 0;

// Whether a list directory is a calendar of events: it holds an item and no reminder. Items
// the helper cannot use or may not read say nothing either way. Gives the failure of listing
// the directory; that of reading an item goes to `failed`, told already.
Outcome holdsOnlyEvents(int listDir, const std::string& id, bool& events, Outcome& failed) {
  events = false;
  FileBuffer buffer;
  ReminderFields fields;
  bool anyEvent = false;
  bool anyReminder = false;
  // The items in directory order, up to the first reminder: which one it is does not matter.
  // The listing names only regular files, so each is read without looking at it first.
  const Outcome listed = forEachItemNameWhile(listDir, [&](std::string_view name) {
    const std::string file = std::string(name) + ".ics";
    if (Outcome read = buffer.readAt(listDir, file.c_str(), /*knownRegular=*/true, kMaxItemBytes);
        !read.ok()) {
      if (unusableFile(read) || read.denied()) return true;
      failed = read.within("Could not read the reminder \"" + id + "/" + std::string(name) + "\"");
      return false;
    }
    const ItemKind kind = readItem(buffer.view(), fields);
    anyReminder = kind == ItemKind::kReminder;
    anyEvent = anyEvent || kind == ItemKind::kEvent;
    return !anyReminder;
  });
  if (!listed.ok() || !failed.ok()) return listed;
  events = anyEvent && !anyReminder;
  return Outcome();
}

}  // namespace

bool sameDate(const std::optional<DateComponents>& a, const std::optional<DateComponents>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  auto seconds = [](const DateComponents& c) {
    return isDefined(c.hour) && !isDefined(c.second) ? 0 : c.second;
  };
  auto minutes = [](const DateComponents& c) {
    return isDefined(c.hour) && !isDefined(c.minute) ? 0 : c.minute;
  };
  return a->year == b->year && a->month == b->month && a->day == b->day && a->hour == b->hour &&
         minutes(*a) == minutes(*b) && seconds(*a) == seconds(*b) && a->timeZone == b->timeZone;
}

Outcome makeList(int accountDir, const std::string& account, const std::string& accountTitle,
                 const std::string& list, ListEntities entities, std::shared_ptr<VdirList>& out,
                 Fd& dir) {
  out = nullptr;
  const std::string id = account + "/" + list;
  if (Outcome opened = openDirectoryAt(accountDir, list, dir); !opened.ok()) {
    if (opened.notThere()) return Outcome();
    return opened.within("Could not read the list \"" + id + "\"");
  }
  bool events = false;
  Outcome readFailed;
  Outcome listed = entities == ListEntities::kReadItems
                       ? holdsOnlyEvents(dir.get(), id, events, readFailed)
                       : mayList(dir.get());
  if (!readFailed.ok()) return readFailed;
  if (!listed.ok() && !listed.denied()) {
    return listed.within("Could not read the list \"" + id + "\"");
  }
  std::string title;
  if (Outcome titled = titleOf(dir.get(), list, title); !titled.ok()) return titled;
  // A list whose items cannot be listed still shows, but nothing in it can be changed.
  const bool readOnly = !listed.ok() || !ownerMayWrite(dir.get());
  out = std::make_shared<VdirList>(account, list, accountTitle, title, readOnly,
                                   events ? kEntityMaskEvent : kEntityMaskReminder);
  return Outcome();
}

}  // namespace reminders::vdir
