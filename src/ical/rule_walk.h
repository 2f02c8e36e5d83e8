// Following one RRULE of a series from its anchor in the series' wall-clock frame, and the
// rewriting of a rule's text for a series that goes on from a later occurrence.
#pragma once

#include <libical/ical.h>

#include <optional>
#include <string>
#include <string_view>

#include "ical/rule_guard.h"
#include "ical/rule_search.h"
#include "ical/series_frame.h"

namespace reminders::ical {

// How far past the closed occurrence the next one is looked for: a rule whose parts match
// nothing ("every hour of 30 February") ends there. Rules of WEEKLY or finer frequency are
// followed by RuleSearch, which skips what their parts exclude; libical's iterator, which walks
// MONTHLY and YEARLY rules a month or a year at a time, takes at most 4,800 steps to get there.
inline constexpr int64_t kMaxYears = 400;

// The INTERVAL a rule's text gives (1 when it has none; 0 when it is no number up to 32767).
// libical keeps it in a short and would wrap a larger one round to another interval.
int intervalOf(std::string_view rule);

// A rule as libical reads it, freed with it.
struct ParsedRule {
  icalrecurrencetype value;
  explicit ParsedRule(std::string_view text)
      : value(icalrecurrencetype_from_string(std::string(text).c_str())) {}
  ~ParsedRule() {
    if (value.rscale != nullptr) icalmemory_free_buffer(value.rscale);
  }
  ParsedRule(const ParsedRule&) = delete;
  ParsedRule& operator=(const ParsedRule&) = delete;
};

// Walks the members of one RRULE after the anchor, in order, up to its UNTIL and the search's
// bound, handing each to `visit` until it returns false; its COUNT (0 when it has none) goes to
// `count`, and is not applied. The anchor counts as the first member of the rule even where the
// rule does not match it (a DTSTART off the rule), and UNTIL is compared in the anchor's zone
// whatever form it was written in. False when the rule cannot be read or followed.
template <class Visit>
bool walkRule(std::string_view value, const Series& s, int& count, Visit visit) {
  ParsedRule parsed(value);
  icalrecurrencetype& rule = parsed.value;
  if (rule.freq == ICAL_NO_RECURRENCE || rule.interval != intervalOf(value)) return false;
  count = rule.count;
  rule.count = 0;
  const WallClock& anchor = s.anchor();
  const bool isDate = s.frame().isDate();
  WallClock limit = plusSeconds(anchor, kMaxYears * 366 * kDay);
  if (!icaltime_is_null_time(rule.until)) {
    const auto w = s.inFrame(untilDate(rule.until), kDay - 1);
    if (!w) return false;
    limit = std::min(limit, *w);
  }
  if (limit <= anchor) return true;
  rule.until = toIcal(limit, isDate);
  const auto take = [&](const WallClock& w) { return w <= anchor || (w <= limit && visit(w)); };
  if (RuleSearch::handles(rule)) {
    auto search = RuleSearch::make(rule, anchor, isDate, limit);
    if (!search) return false;
    WallClock w;
    for (;;) {
      const RuleSearch::Step step = search->next(w);
      if (step == RuleSearch::Step::kBeyondReach) return false;
      if (step == RuleSearch::Step::kEnded || !take(w)) return true;
    }
  }
  if (!libicalCanFollow(rule)) return false;
  // Floating times: the iterator needs none of libical's zones.
  icalrecur_iterator* it = icalrecur_iterator_new(rule, toIcal(anchor, isDate));
  if (it == nullptr) return false;
  for (;;) {
    const icaltimetype t = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(t) || !take(fromIcal(t))) break;
  }
  icalrecur_iterator_free(it);
  return true;
}

// How many members of one rule after the anchor are looked for when its COUNT is written as an
// UNTIL; a rule with more is refused.
inline constexpr int kMaxCountedMembers = 100000;

// The last member of a rule of `count` members, the anchor the first; nothing when it cannot be
// followed that far.
std::optional<WallClock> lastMember(std::string_view value, const Series& s, int count);

int64_t weekdayOf(const WallClock& c);

bool hasPart(const short* values);

// Whether `to` lies in a period of the rule that its INTERVAL counts from `from`'s (every other
// week: a week an even number of weeks away).
bool samePhase(const icalrecurrencetype& rule, const WallClock& from, const WallClock& to);

// The parts a rule takes from its anchor `from` when they are not written, as RFC 5545 has it,
// written out (";BYDAY=MO") where `to` would give them another value.
std::string impliedParts(const icalrecurrencetype& rule, const WallClock& from, const WallClock& to,
                         bool isDate);

// A rule's value with its COUNT part set to `count`, or replaced by UNTIL=`until`, and `added`
// appended; every other part as written.
std::string rewrittenRule(std::string_view value, std::optional<int> count,
                          const std::optional<std::string>& until, const std::string& added);

// A rule's value ending with UNTIL=`until`: its COUNT and UNTIL parts go, the others stay as
// written.
std::string ruleUntil(std::string_view value, const std::string& until);

}  // namespace reminders::ical
