#include "time/zone_rules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "time/civil.h"

namespace reminders {
namespace {

constexpr int64_t kDay = 86400;

int64_t utcYear(int64_t utcSeconds) {
  return civilFromDays(floorDivide(utcSeconds, kDay).quotient).year;
}

// The big-endian two's complement integer of `width` (4 or 8) bytes at `at`.
int64_t bigEndian(std::string_view b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  if (width == 4) return static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)));
  return static_cast<int64_t>(v);
}

// The version and counts of a TZif header.
struct TzifHeader {
  char version;
  uint32_t isut, isstd, leap, time, type, chars;

  // The size of the data block the header describes, with times of `width` bytes.
  size_t dataSize(size_t width) const {
    return size_t{time} * (width + 1) + size_t{type} * 6 + chars + size_t{leap} * (width + 4) +
           isstd + isut;
  }
};

// A cursor over the bytes of a TZif file.
class TzifReader {
 public:
  explicit TzifReader(std::string_view bytes) : bytes_(bytes) {}

  // The next `n` bytes; false when fewer are left.
  bool take(size_t n, std::string_view& out) {
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }

  // The header that starts at the cursor; nothing when there is none.
  std::optional<TzifHeader> header() {
    std::string_view h;
    if (!take(44, h) || h.substr(0, 4) != "TZif") return std::nullopt;
    TzifHeader out{h[4], 0, 0, 0, 0, 0, 0};
    uint32_t* fields[] = {&out.isut, &out.isstd, &out.leap, &out.time, &out.type, &out.chars};
    for (size_t i = 0; i < 6; ++i) *fields[i] = static_cast<uint32_t>(bigEndian(h, 20 + 4 * i, 4));
    // Counts beyond the file's size would only fail later; refusing them here keeps the sizes
    // made of them from overflowing.
    for (uint32_t* f : fields) {
      if (*f > bytes_.size()) return std::nullopt;
    }
    return out;
  }

  std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// The local time types, six bytes each (offset, daylight flag, index of the abbreviation in
// `chars`); nothing when one is malformed.
std::optional<std::vector<ZonePeriod>> tzifPeriods(std::string_view types, std::string_view chars) {
  std::vector<ZonePeriod> periods;
  for (size_t i = 0; i < types.size() / 6; ++i) {
    const int64_t offset = bigEndian(types, i * 6, 4);
    const auto isDst = static_cast<unsigned char>(types[i * 6 + 4]);
    const auto index = static_cast<unsigned char>(types[i * 6 + 5]);
    if (offset == std::numeric_limits<int32_t>::min() || isDst > 1 || index >= chars.size()) {
      return std::nullopt;
    }
    const size_t end = chars.find('\0', index);
    periods.push_back(
        {offset, isDst == 1,
         std::string(chars.substr(
             index, end == std::string_view::npos ? std::string_view::npos : end - index))});
  }
  return periods;
}

// The transitions: their times, `width` bytes each, and one type index each; nothing when an
// index names no type or the times do not ascend.
std::optional<std::vector<ZoneRules::Transition>> tzifTransitions(std::string_view times,
                                                                  std::string_view indexes,
                                                                  size_t width, size_t types) {
  std::vector<ZoneRules::Transition> transitions;
  for (size_t i = 0; i < indexes.size(); ++i) {
    const int64_t at = bigEndian(times, i * width, width);
    const auto type = static_cast<unsigned char>(indexes[i]);
    if (type >= types || (!transitions.empty() && at <= transitions.back().at)) {
      return std::nullopt;
    }
    transitions.push_back({at, type});
  }
  return transitions;
}

// The footer after the 64-bit data: a newline, the rule (possibly empty), a newline. False when
// it is malformed; the rule is left unset when it is empty (or one the helper cannot read).
bool readTzifFooter(std::string_view footer, std::optional<PosixTz>& rule) {
  if (footer.size() < 2 || footer[0] != '\n') return false;
  const size_t end = footer.find('\n', 1);
  if (end == std::string_view::npos) return false;
  if (end > 1) rule = parsePosixTz(footer.substr(1, end - 1));
  return true;
}

}  // namespace

ZoneRules::ZoneRules(std::vector<ZonePeriod> periods, size_t initial,
                     std::vector<Transition> transitions, std::optional<PosixTz> rule)
    : periods_(std::move(periods)),
      initial_(initial),
      transitions_(std::move(transitions)),
      rule_(std::move(rule)) {
  dropTransitionsTheRuleGives();
}

ZoneRules::ZoneRules(PosixTz rule) : rule_(std::move(rule)), ruleOnly_(true) {
  periods_.push_back({rule_->standardOffset, false, rule_->standardName});
  if (rule_->hasDaylight) periods_.push_back({rule_->daylightOffset, true, rule_->daylightName});
}

ZonePeriod ZoneRules::ruleState(int64_t utcSeconds) const {
  const PosixTz::State s = rule_->stateAt(utcSeconds);
  return {s.offset, s.isDaylight, s.isDaylight ? rule_->daylightName : rule_->standardName};
}

ZonePeriod ZoneRules::periodAt(int64_t t) const {
  // Without transitions the C library reads a TZif file's first standard type, and the rule
  // only when the zone is a rule and nothing else.
  if (transitions_.empty()) return ruleOnly_ ? ruleState(t) : periods_[initial_];
  if (t < transitions_.front().at) return periods_[initial_];
  if (rule_ && t >= transitions_.back().at) return ruleState(t);
  const auto after = std::upper_bound(transitions_.begin(), transitions_.end(), t,
                                      [](int64_t v, const Transition& x) { return v < x.at; });
  return periods_[std::prev(after)->period];
}

std::optional<int64_t> ZoneRules::nextChange(int64_t t) const {
  const auto changesAt = [&](int64_t at) { return periodAt(at) != periodAt(at - 1); };
  const bool ruleGoverns = rule_ && (ruleOnly_ || !transitions_.empty());
  if (!transitions_.empty() && (!rule_ || t < transitions_.back().at)) {
    auto it = std::upper_bound(transitions_.begin(), transitions_.end(), t,
                               [](int64_t v, const Transition& x) { return v < x.at; });
    for (; it != transitions_.end(); ++it) {
      if (changesAt(it->at)) return it->at;
    }
    if (!rule_) return std::nullopt;
    t = transitions_.back().at;
  }
  if (!ruleGoverns) return std::nullopt;
  return ruleNextChange(t);
}

std::optional<int64_t> ZoneRules::ruleNextChange(int64_t t) const {
  if (!rule_->hasDaylight) return std::nullopt;
  const auto changesAt = [&](int64_t at) { return ruleState(at) != ruleState(at - 1); };
  // The rule's state can change at its two changes of each UTC year, and at the turn of the
  // year, where the C library moves on to the next year's changes. A year's changes lie within
  // nine days of it (a change time is at most a week off its day), so those of the years before
  // and after are all that can fall inside it. A rule whose changes fall in the same places
  // every 400 years and that has none in 401 years has none at all.
  for (int64_t y = utcYear(t); y <= utcYear(t) + 401; ++y) {
    const int64_t yearEnd = daysFromCivil(y + 1, 1, 1) * kDay;
    std::array<int64_t, 9> candidates{};
    size_t n = 0;
    for (int64_t near = y - 1; near <= y + 1; ++near) {
      candidates[n++] = daysFromCivil(near, 1, 1) * kDay;
      candidates[n++] = PosixTz::changeInstant(rule_->start, near, rule_->standardOffset);
      candidates[n++] = PosixTz::changeInstant(rule_->end, near, rule_->daylightOffset);
    }
    std::sort(candidates.begin(), candidates.end());
    for (const int64_t c : candidates) {
      if (c > t && c < yearEnd && changesAt(c)) return c;
    }
  }
  return std::nullopt;
}

void ZoneRules::dropTransitionsTheRuleGives() {
  if (!rule_ || ruleOnly_ || transitions_.size() < 2) return;
  // The rule gives every period from transition k on; step back while it also gives the one
  // before, and changes exactly where the next transition is.
  size_t k = transitions_.size() - 1;
  while (k > 0) {
    const Transition& before = transitions_[k - 1];
    if (ruleState(before.at) != periods_[before.period]) break;
    const auto next = ruleNextChange(before.at);
    if (!next || *next != transitions_[k].at) break;
    --k;
  }
  transitions_.resize(k + 1);
}

int64_t ZoneRules::utcFromLocal(int64_t local) const {
  // Offsets stay within a day of UTC, so every offset that could apply to this wall time is in
  // force somewhere within two days of it.
  constexpr int64_t kWindow = 2 * kDay;
  std::array<int64_t, 16> offsets{};
  std::array<int64_t, 16> changes{};
  size_t count = 0, changeCount = 0;
  offsets[count++] = offsetAt(local - kWindow);
  for (auto c = nextChange(local - kWindow); c && *c < local + kWindow && count < offsets.size();
       c = nextChange(*c)) {
    offsets[count++] = offsetAt(*c);
    changes[changeCount++] = *c;
  }
  std::optional<int64_t> latest;
  for (size_t i = 0; i < count; ++i) {
    const int64_t candidate = local - offsets[i];
    if (offsetAt(candidate) == offsets[i] && (!latest || candidate > *latest)) latest = candidate;
  }
  if (latest) return *latest;
  for (size_t i = 0; i < changeCount; ++i) {
    const int64_t before = offsetAt(changes[i] - 1);
    const int64_t after = offsetAt(changes[i]);
    if (local - before >= changes[i] && local - after < changes[i]) return local - before;
  }
  return local - offsetAt(local);
}

std::optional<ZoneRules> readTzif(std::string_view bytes) {
  TzifReader r(bytes);
  std::optional<TzifHeader> h = r.header();
  if (!h) return std::nullopt;
  size_t width = 4;
  // Any version but the first has 64-bit data after the 32-bit block, as the C library reads
  // it.
  if (h->version != '\0') {
    std::string_view skipped;
    if (!r.take(h->dataSize(4), skipped)) return std::nullopt;
    h = r.header();
    if (!h) return std::nullopt;
    width = 8;
  }
  if (h->leap != 0 || h->type == 0 || (h->isstd != 0 && h->isstd != h->type) ||
      (h->isut != 0 && h->isut != h->type)) {
    return std::nullopt;
  }
  std::string_view times, indexes, types, chars, rest;
  if (!r.take(h->time * width, times) || !r.take(h->time, indexes) ||
      !r.take(size_t{h->type} * 6, types) || !r.take(h->chars, chars) ||
      !r.take(size_t{h->isstd} + h->isut, rest)) {
    return std::nullopt;
  }
  std::optional<std::vector<ZonePeriod>> periods = tzifPeriods(types, chars);
  if (!periods) return std::nullopt;
  std::optional<std::vector<ZoneRules::Transition>> transitions =
      tzifTransitions(times, indexes, width, periods->size());
  if (!transitions) return std::nullopt;
  std::optional<PosixTz> rule;
  if (width == 8 && !readTzifFooter(r.rest(), rule)) return std::nullopt;
  // Before the first transition the C library takes the first standard-time type.
  size_t initial = 0;
  while (initial < periods->size() && (*periods)[initial].isDaylight) ++initial;
  if (initial == periods->size()) initial = 0;
  return ZoneRules(std::move(*periods), initial, std::move(*transitions), std::move(rule));
}

}  // namespace reminders
