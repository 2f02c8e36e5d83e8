// A repeating task's series as the shared computation (ical/series_frame.h) reads it, from its
// properties as libical writes them, and copies of the task made along it.
#pragma once

#include <libical/ical.h>

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ical/occurrence.h"
#include "ical/series_frame.h"

namespace reminders::eds {

// The parameters and value of properties as written, kept for the views SeriesLines holds.
class PropertyTexts {
 public:
  // Nothing when libical writes the property in a form the reader refuses.
  std::optional<ical::DateText> of(icalproperty* p);

 private:
  std::deque<std::string> kept_;
};

// What becomes of some of a component's properties in a copy of it: each property named goes
// (nullopt) or is written as the text given, in its place; the others are copied as they are.
using PropertyEdits = std::unordered_map<icalproperty*, std::optional<std::string>>;

// Adds to `edits` the properties `lines` replaced by those the series goes on with: a value left
// as it was is not rewritten, an absent one goes.
void editValues(PropertyEdits& edits, const std::vector<icalproperty*>& lines,
                const std::vector<std::optional<std::string>>& values,
                const std::vector<ical::DateText>& written, const char* name);

// Adds to `edits` that every one of `lines` goes.
void editAway(PropertyEdits& edits, const std::vector<icalproperty*>& lines);

// A copy of `c` with `edits` made, property by property, owned by the caller.
icalcomponent* editedCopy(icalcomponent* c, const PropertyEdits& edits);

// The iCalendar text of a component.
std::string textOf(icalcomponent* c);

// The date a property holds as the shared computation reads it, from its text as libical writes
// it; nothing when it cannot be read.
std::optional<ical::StoredDate> storedDateOf(icalproperty* p, PropertyTexts& texts);

// A task's series as the shared computation reads it, from its properties as libical writes
// them, with the properties it was read from.
struct SeriesOf {
  PropertyTexts texts;
  ical::SeriesLines lines;
  std::map<std::string, std::string_view> zones;
  std::vector<icalproperty*> rules, rdates, exdates, triggers;
  icalproperty* anchorLine = nullptr;
};

enum class Reading { kNoSeries, kRead, kUnreadable };

// Reads the series of `todo` with `exceptions` into `s`, which must stay where it is.
Reading readSeries(icalcomponent* todo, const std::vector<icalcomponent*>& exceptions,
                   const std::map<std::string, std::string>& ownZones, SeriesOf& s);

// A copy of the task at the occurrence `next` of its series `s`: its DTSTART and DUE moved
// there, its absolute alarms moved as much, its rules, RDATEs and EXDATEs as the series goes on
// from there; owned by the caller.
icalcomponent* occurrenceCopy(icalcomponent* todo, const SeriesOf& s, const ical::Occurrence& next);

}  // namespace reminders::eds
