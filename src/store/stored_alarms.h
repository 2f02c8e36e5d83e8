// The alarms of a stored item as the seam hands them out, for backends that keep each alarm's
// fixed instant (or none, for a relative alarm) in the item's own order, and can only move
// those alarms, never add, remove or reorder them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "store/store.h"

namespace reminders {

// One stored alarm: its fixed instant and its position among the item's alarms.
class StoredAlarm final : public Alarm {
 public:
  StoredAlarm(std::optional<Instant> date, size_t origin) : date_(date), origin_(origin) {}
  std::shared_ptr<Alarm> copy() const override { return std::make_shared<StoredAlarm>(*this); }
  std::optional<Instant> absoluteDate() const override { return date_; }
  void setAbsoluteDate(Instant date) override { date_ = date; }
  // The alarm of the stored item this one stands for (its index in the item's order).
  size_t origin() const { return origin_; }

 private:
  std::optional<Instant> date_;
  size_t origin_;
};

// One alarm object per stored alarm, in order.
inline std::vector<std::shared_ptr<Alarm>> storedAlarms(
    std::span<const std::optional<Instant>> stored) {
  std::vector<std::shared_ptr<Alarm>> made;
  made.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i)
    made.push_back(std::make_shared<StoredAlarm>(stored[i], i));
  return made;
}

// The alarms of `alarms` whose fixed instant differs from what is stored, as (index, instant);
// false when `alarms` is not the stored alarms in their order (one added, removed, reordered
// or made elsewhere).
inline bool movedAlarms(const std::vector<std::shared_ptr<Alarm>>& alarms,
                        std::span<const std::optional<Instant>> stored,
                        std::vector<std::pair<size_t, Instant>>& moved) {
  if (alarms.size() != stored.size()) return false;
  for (size_t i = 0; i < alarms.size(); ++i) {
    const auto* alarm = dynamic_cast<const StoredAlarm*>(alarms[i].get());
    if (alarm == nullptr || alarm->origin() != i) return false;
  }
  for (size_t i = 0; i < alarms.size(); ++i) {
    const auto date = alarms[i]->absoluteDate();
    if (date && date != stored[i]) moved.emplace_back(i, *date);
  }
  return true;
}

}  // namespace reminders
