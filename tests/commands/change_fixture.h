// Answers and fixture values shared by the tests of the change commands.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "store/types.h"
#include "support/expect.h"
#include "support/fake_store.h"

namespace reminders::testing {

// The instant of a UTC wall time, with optional microseconds.
inline Instant utc(int y, unsigned m, unsigned d, int h = 0, int min = 0, int64_t us = 0) {
  namespace chr = std::chrono;
  const chr::sys_days date = chr::year{y} / chr::month{m} / chr::day{d};
  return Instant(chr::duration_cast<chr::microseconds>(date.time_since_epoch()) + chr::hours(h) +
                 chr::minutes(min) + chr::microseconds(us));
}

// Date components of a day, optionally with a time of day and a zone.
inline DateComponents dayComponents(int64_t y, int64_t m, int64_t d) {
  DateComponents c;
  c.year = y;
  c.month = m;
  c.day = d;
  return c;
}
inline DateComponents timeComponents(int64_t y, int64_t m, int64_t d, int64_t h, int64_t min,
                                     std::optional<std::string> zone = std::nullopt) {
  DateComponents c = dayComponents(y, m, d);
  c.hour = h;
  c.minute = min;
  c.timeZone = std::move(zone);
  return c;
}
inline DateComponents gregorian(DateComponents c) {
  c.calendar = kGregorianCalendar;
  return c;
}

// A platform holding one writable list "L" with the reminder "R".
struct OneReminder {
  FakePlatform platform;
  std::shared_ptr<FakeList> list = platform.addList(u"L", u"List", u"Account");
  std::shared_ptr<FakeReminder> reminder = platform.addReminder(u"R", u"Title", list);
};

}  // namespace reminders::testing
