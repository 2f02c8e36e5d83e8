#include "store/vdir/reminder.h"

#include <algorithm>

#include "store/vdir/layout.h"
#include "store/vdir/posix_file.h"
#include "text/utf.h"

namespace reminders::vdir {
namespace {

// Whether a list directory is a calendar of events: it holds an item and no reminder.
bool holdsOnlyEvents(int listDir) {
  std::string bytes;
  ReminderFields fields;
  bool anyEvent = false;
  bool anyReminder = false;
  // The items in directory order, up to the first reminder: which one it is does not matter.
  forEachItemNameWhile(listDir, [&](std::string_view name) {
    const std::string file = std::string(name) + ".ics";
    if (!readFileAt(listDir, file.c_str(), bytes).ok()) return true;
    const ItemKind kind = readItem(bytes, fields);
    anyReminder = kind == ItemKind::kReminder;
    anyEvent = anyEvent || kind == ItemKind::kEvent;
    return !anyReminder;
  });
  return anyEvent && !anyReminder;
}

}  // namespace

Text lenientText(std::string_view bytes) {
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return Text(bytes.begin(), bytes.end());
  }
  return decodeUtf8Lenient(bytes);
}

// Identifiers and titles are mostly ASCII, which needs no decoding.
void appendText(Text& out, std::string_view utf8) {
  for (const char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out += decodeUtf8(utf8).value_or(Text());
      return;
    }
  }
  out.append(utf8.begin(), utf8.end());
}

Text utf8Text(std::string_view utf8) {
  Text out;
  appendText(out, utf8);
  return out;
}

Instant now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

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

std::shared_ptr<VdirList> makeList(int accountDir, const std::string& account,
                                   const std::string& accountTitle, const std::string& list,
                                   bool classify) {
  const Fd dir = openDirectoryAt(accountDir, list);
  if (!dir.valid()) return nullptr;
  return makeListAt(dir.get(), account, accountTitle, list, classify);
}

std::shared_ptr<VdirList> makeListAt(int listDir, const std::string& account,
                                     const std::string& accountTitle, const std::string& list,
                                     bool classify) {
  const bool events = classify && holdsOnlyEvents(listDir);
  return std::make_shared<VdirList>(account, list, accountTitle, titleOf(listDir, list),
                                    !ownerMayWrite(listDir),
                                    events ? kEntityMaskEvent : kEntityMaskReminder);
}

}  // namespace reminders::vdir
