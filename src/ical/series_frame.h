// The wall-clock frame of a series: the zone in which its dates' fields are read, the series'
// anchor in it, and the conversions between wall-clock times, instants and libical's times that
// following its rules takes.
#pragma once

#include <libical/ical.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ical/ical_time.h"
#include "ical/zones.h"
#include "time/civil.h"

namespace reminders::ical {

inline constexpr int64_t kDay = 86400;

int64_t dayNumber(const WallClock& c);
int64_t secondOfDay(const WallClock& c);

WallClock clockAt(int64_t days, int64_t seconds);

WallClock plusSeconds(const WallClock& c, int64_t seconds);

int64_t secondsBetween(const WallClock& from, const WallClock& to);

// The wall-clock time a date holds; a date is its midnight.
WallClock clockOf(const StoredDate& d);

// The zone in which wall-clock fields of a date are read: that of a TZID, UTC, or the process's
// default zone for floating times and dates.
class Frame {
 public:
  Frame(const StoredDate& d, const std::map<std::string, std::string_view>& zones)
      : isDate_(d.form == StoredDate::Form::kDate) {
    switch (d.form) {
      case StoredDate::Form::kUtc:
        kind_ = Kind::kUtc;
        break;
      case StoredDate::Form::kZoned:
        kind_ = Kind::kIana;
        zone_ = d.zone;
        break;
      case StoredDate::Form::kOwnZone: {
        kind_ = Kind::kOwn;
        zone_ = d.zone;
        const auto found = zones.find(zoneName(d.zone));
        if (found != zones.end()) vtimezone_ = found->second;
        break;
      }
      default:
        break;
    }
  }

  bool isDate() const { return isDate_; }

  // Whether a date's wall-clock fields are read in this zone.
  bool holds(const StoredDate& d) const {
    if (d.form == StoredDate::Form::kUtc) return kind_ == Kind::kUtc;
    if (d.form == StoredDate::Form::kZoned) return kind_ == Kind::kIana && zone_ == d.zone;
    if (d.form == StoredDate::Form::kOwnZone) return kind_ == Kind::kOwn && zone_ == d.zone;
    return false;
  }

  std::optional<Instant> instantAt(const WallClock& c) const {
    switch (kind_) {
      case Kind::kUtc:
        return Instant(std::chrono::seconds(dayNumber(c) * kDay + secondOfDay(c)));
      case Kind::kOwn:
        return instantInVtimezone(vtimezone_, c);
      case Kind::kIana:
        return instantInZone(&zoneName(zone_), c);
      case Kind::kLocal:
        break;
    }
    return instantInZone(nullptr, c);
  }

  // A wall-clock time of this zone as a rule's UNTIL: a date for a series of dates, a floating
  // time for one of floating times, else the instant in UTC (which RFC 5545 asks for there).
  std::optional<std::string> untilText(const WallClock& c) const {
    char buf[128];
    if (isDate_ || kind_ == Kind::kLocal) {
      std::snprintf(buf, sizeof buf, "%04lld%02lld%02lld", static_cast<long long>(c.year),
                    static_cast<long long>(c.month), static_cast<long long>(c.day));
      if (isDate_) return buf;
      std::snprintf(buf + 8, sizeof buf - 8, "T%02lld%02lld%02lld", static_cast<long long>(c.hour),
                    static_cast<long long>(c.minute), static_cast<long long>(c.second));
      return buf;
    }
    const auto t = instantAt(c);
    if (!t) return std::nullopt;
    return formatUtc(*t);
  }

  std::optional<WallClock> clockAtInstant(Instant t) const {
    switch (kind_) {
      case Kind::kUtc: {
        const int64_t seconds = floorDivide(t.time_since_epoch().count(), 1000000).quotient;
        const auto [days, rest] = floorDivide(seconds, kDay);
        return clockAt(days, rest);
      }
      case Kind::kOwn:
        return wallClockInVtimezone(vtimezone_, t);
      case Kind::kIana:
        return wallClockInZone(&zoneName(zone_), t);
      case Kind::kLocal:
        break;
    }
    return wallClockInZone(nullptr, t);
  }

 private:
  enum class Kind { kLocal, kUtc, kIana, kOwn };
  Kind kind_ = Kind::kLocal;
  uint16_t zone_ = 0;           // kIana, kOwn: as in StoredDate
  std::string_view vtimezone_;  // kOwn: the file's definition of the zone
  bool isDate_ = false;
};

// The series as the close sees it: the anchor, its zone and the file's zones.
class Series {
 public:
  Series(const StoredDate& anchor, const std::map<std::string, std::string_view>& zones)
      : zones_(zones), frame_(anchor, zones), anchor_(clockOf(anchor)) {}

  // The instant a date of the file names.
  std::optional<Instant> instantOf(const StoredDate& d) const {
    return Frame(d, zones_).instantAt(clockOf(d));
  }

  // A date of the file as a wall-clock time of the anchor's zone. A floating time is read as one
  // of that zone; a date keeps its day, at the anchor's time of day, or at `dateSeconds` when
  // given. On a series of dates only the day counts.
  std::optional<WallClock> inFrame(const StoredDate& d,
                                   std::optional<int64_t> dateSeconds = {}) const {
    std::optional<WallClock> w;
    if (d.form == StoredDate::Form::kDate) {
      w = clockAt(dayNumber(clockOf(d)), dateSeconds.value_or(secondOfDay(anchor_)));
    } else if (d.form == StoredDate::Form::kFloating || frame_.holds(d)) {
      w = clockOf(d);
    } else if (const auto t = instantOf(d)) {
      w = frame_.clockAtInstant(*t);
    }
    if (w && frame_.isDate()) w->hour = w->minute = w->second = 0;
    return w;
  }

  const std::map<std::string, std::string_view>& zones() const { return zones_; }
  const Frame& frame() const { return frame_; }
  const WallClock& anchor() const { return anchor_; }

 private:
  const std::map<std::string, std::string_view>& zones_;
  Frame frame_;
  WallClock anchor_;
};

icaltimetype toIcal(const WallClock& c, bool isDate);

WallClock fromIcal(const icaltimetype& t);

// The UNTIL of a rule as a date of the file.
StoredDate untilDate(const icaltimetype& t);

}  // namespace reminders::ical
