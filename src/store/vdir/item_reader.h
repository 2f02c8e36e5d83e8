// What the store takes from one item file: whether it is a reminder, an event or unusable, and
// the fields of its reminder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/types.h"
#include "store/vdir/ical.h"

namespace reminders::vdir {

// The fields of the reminder of a file: those of its VTODO without RECURRENCE-ID. When another
// VTODO overrides the occurrence that VTODO stands for (see override.h), the reminder shows that
// one's SUMMARY, its DUE and DTSTART (when it has either), its state (when it has a STATUS or
// COMPLETED) and its alarms; what it lacks of the rest stays the VTODO's without RECURRENCE-ID.
struct ReminderFields {
  std::optional<std::string> summary;  // SUMMARY, escapes resolved (UTF-8 as the file holds it)
  bool completed = false;              // STATUS:COMPLETED, or a COMPLETED date
  bool cancelled = false;              // STATUS:CANCELLED (and not completed)
  std::optional<Instant> completion;   // COMPLETED
  std::optional<StoredDate> due;       // DUE
  std::optional<StoredDate> start;     // DTSTART
  // The VALARMs of the reminder in file order: the instant of an absolute TRIGGER
  // (VALUE=DATE-TIME), none for any other trigger and for a location alarm (one with
  // X-APPLE-PROXIMITY, whose TRIGGER holds a placeholder).
  std::vector<std::optional<Instant>> alarms;
  // The TZIDs and VTIMEZONE texts of the due's and the start's zones when they are the file's
  // own, so that the reminder's components can name them (defineComponentsZone).
  std::vector<std::pair<std::string, std::string>> ownZones;
};

enum class ItemKind { kUnusable, kEvent, kReminder };

// Reads an item file. A file is unusable when it does not parse or names neither a reminder nor
// an event. It does not parse when a content line is malformed (see LineReader), when it is not
// exactly one VCALENDAR (nothing but empty lines outside it), when BEGIN and END do not pair up
// by name, or when a VTODO holds a COMPLETED, DUE, DTSTART or RECURRENCE-ID, or one of its
// VALARMs an absolute TRIGGER, whose value parseDateValue refuses (COMPLETED and the trigger
// must be date-times), or when a date names by its TZID a zone that this system does not know
// and that no VTIMEZONE of the file defines. COMPLETED and absolute triggers in such a zone
// take their instant from that VTIMEZONE (see instantInOwnZone); the file does not parse when
// it gives none. It is a reminder when the calendar holds a VTODO: exactly
// one VTODO without RECURRENCE-ID (the others are its exceptions), else it is unusable; an event
// when it holds a VEVENT and no VTODO. For a reminder `fields` is filled (it is reused between
// calls, so its buffers are kept).
ItemKind readItem(std::string_view bytes, ReminderFields& fields);

// The buffers readItem reuses from one file to the next, and the TZIDs it resolved, for the
// thread that made this object while it lives; without one each file is read with buffers of its
// own. Held by a thread that reads many files. (Not thread_local objects: glibc allocates to
// register such an object's destructor and ends the process when it cannot.)
class ItemReading {
 public:
  ItemReading();
  ~ItemReading();
  ItemReading(const ItemReading&) = delete;
  ItemReading& operator=(const ItemReading&) = delete;

  struct Buffers;

 private:
  std::unique_ptr<Buffers> buffers_;
  Buffers* previous_;
  TzidLookups tzids_;
};

}  // namespace reminders::vdir
