#include "time/gregorian.h"

#include <unicode/basictz.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <limits>

#include "time/system_zone.h"

namespace reminders {
namespace {

using std::chrono::microseconds;

// An instant split into ICU's milliseconds and the microseconds below them, which ICU cannot
// hold and which are put back unchanged after a computation.
struct SplitInstant {
  UDate millis;
  int64_t belowMillis;
};

SplitInstant split(Instant instant) {
  const int64_t us = instant.time_since_epoch().count();
  int64_t ms = us / 1000;
  if (us % 1000 < 0) --ms;  // floor, so the remainder is never negative
  return {static_cast<UDate>(ms), us - ms * 1000};
}

std::optional<Instant> join(UDate millis, int64_t belowMillis) {
  // Keeps the microsecond count inside int64 with room for the remainder.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<int64_t>::max() / 1000 - 1);
  if (!std::isfinite(millis) || std::fabs(millis) > kLimit) return std::nullopt;
  return Instant(microseconds(static_cast<int64_t>(millis) * 1000 + belowMillis));
}

bool fitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The value a field is set to: its own, or `lowest` when undefined; nothing when ICU's int32
// fields cannot hold it.
std::optional<int32_t> fieldValue(int64_t component, int32_t lowest) {
  if (!isDefined(component)) return lowest;
  if (!fitsInt32(component)) return std::nullopt;
  return static_cast<int32_t>(component);
}

// A copy of `base` set to the instant the components name, or null when they name none.
std::unique_ptr<icu::Calendar> calendarAt(const icu::GregorianCalendar& base,
                                          const DateComponents& c) {
  if (!isDefined(c.year)) return nullptr;
  const auto year = fieldValue(c.year, 0);
  const auto month = fieldValue(c.month, 1);
  const auto day = fieldValue(c.day, 1);
  const auto hour = fieldValue(c.hour, 0);
  const auto minute = fieldValue(c.minute, 0);
  const auto second = fieldValue(c.second, 0);
  if (!year || !month || !day || !hour || !minute || !second) return nullptr;
  // month - 1 below: ICU counts months from 0.
  if (*month == std::numeric_limits<int32_t>::min()) return nullptr;

  std::unique_ptr<icu::Calendar> cal(base.clone());
  if (!cal) return nullptr;
  if (c.timeZone) {
    // A reminder in a zone this system does not know names no instant, rather than one read as
    // if it were in some other zone.
    const std::shared_ptr<const Zone> zone = zoneForComponents(*c.timeZone);
    std::unique_ptr<icu::BasicTimeZone> icuZone = zone ? zone->icuZone() : nullptr;
    if (!icuZone) return nullptr;
    cal->adoptTimeZone(icuZone.release());
  }
  cal->clear();
  cal->set(*year, *month - 1, *day, *hour, *minute, *second);
  UErrorCode status = U_ZERO_ERROR;
  const UDate millis = cal->getTime(status);
  if (U_FAILURE(status)) return nullptr;
  // Callers read fields back: they must be those of the instant, not the ones just set.
  cal->setTime(millis, status);
  if (U_FAILURE(status)) return nullptr;
  return cal;
}

}  // namespace

GregorianCalendar::GregorianCalendar() {
  std::unique_ptr<icu::BasicTimeZone> zone = processZone()->icuZone();
  if (!zone) return;
  UErrorCode status = U_ZERO_ERROR;
  auto cal =
      std::make_unique<icu::GregorianCalendar>(zone.release(), icu::Locale::getRoot(), status);
  if (U_SUCCESS(status)) calendar_ = std::move(cal);
}

GregorianCalendar::~GregorianCalendar() = default;

bool GregorianCalendar::isValidDate(const DateComponents& c) const {
  if (!calendar_) return false;
  const std::unique_ptr<icu::Calendar> cal = calendarAt(*calendar_, c);
  if (!cal) return false;
  UErrorCode status = U_ZERO_ERROR;
  const auto same = [&](UCalendarDateFields field, int64_t component, int32_t offset = 0) {
    return !isDefined(component) || cal->get(field, status) + int64_t{offset} == component;
  };
  // Year 0 is 1 BC, which reads back as year 1 of the era before: invalid, as components have no
  // era of their own.
  const bool matches = same(UCAL_YEAR, c.year) && same(UCAL_MONTH, c.month, 1) &&
                       same(UCAL_DATE, c.day) && same(UCAL_HOUR_OF_DAY, c.hour) &&
                       same(UCAL_MINUTE, c.minute) && same(UCAL_SECOND, c.second);
  return matches && U_SUCCESS(status);
}

std::optional<Instant> GregorianCalendar::dateFromComponents(const DateComponents& c) const {
  if (!calendar_) return std::nullopt;
  const std::unique_ptr<icu::Calendar> cal = calendarAt(*calendar_, c);
  if (!cal) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const UDate millis = cal->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return join(millis, 0);
}

std::optional<int64_t> GregorianCalendar::calendarDaysBetween(Instant from, Instant to) const {
  if (!calendar_) return std::nullopt;
  std::unique_ptr<icu::Calendar> cal(calendar_->clone());
  if (!cal) return std::nullopt;
  // Julian day numbers count local days; fields are computed in the calendar's zone.
  const auto dayNumber = [&](Instant instant) -> std::optional<int64_t> {
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(split(instant).millis, status);
    const int32_t jd = cal->get(UCAL_JULIAN_DAY, status);
    if (U_FAILURE(status)) return std::nullopt;
    return jd;
  };
  const auto a = dayNumber(from);
  const auto b = dayNumber(to);
  if (!a || !b) return std::nullopt;
  return *b - *a;
}

std::optional<Instant> GregorianCalendar::addingDays(int64_t days, Instant date) const {
  if (!calendar_ || !fitsInt32(days)) return std::nullopt;
  // One working copy serves every call (a copy of the calendar and its zone costs far more than
  // the addition): setting its time resets every field it computed for the call before.
  if (!work_) work_.reset(calendar_->clone());
  if (!work_) return std::nullopt;
  const SplitInstant s = split(date);
  UErrorCode status = U_ZERO_ERROR;
  work_->setTime(s.millis, status);
  work_->add(UCAL_DATE, static_cast<int32_t>(days), status);
  const UDate millis = work_->getTime(status);
  if (U_FAILURE(status)) return std::nullopt;
  return join(millis, s.belowMillis);
}

}  // namespace reminders
