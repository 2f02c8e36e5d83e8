// A task of the desktop store as the helper's reminder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/eds/identifiers.h"
#include "store/eds/series.h"
#include "store/eds/session.h"
#include "store/eds/task.h"
#include "store/held_reminder.h"
#include "store/store.h"
#include "store/stored_alarms.h"

namespace reminders::eds {

inline Instant now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

class EdsItem final : public CalendarItem {};

class EdsReminder final : public HeldReminder<EdsList, TaskFields> {
 public:
  // `component` (may be null: a reminder of a query) is the VTODO as libecal gave it, owned;
  // `exceptions` are the task's VTODOs with RECURRENCE-ID that came with it, and `current` the
  // index among them of the one `fields` show (see showCurrent), -1 for none.
  EdsReminder(std::shared_ptr<EdsList> list, TaskFields fields, ICalComponent* component,
              std::vector<OwnComponent> exceptions = {}, int current = -1)
      : HeldReminder(list, std::move(fields), taskIdentifier(list->uid(), fields.uid)),
        component_(component),
        exceptions_(std::move(exceptions)),
        current_(current) {}
  ~EdsReminder() override {
    if (component_ != nullptr) g_object_unref(component_);
  }

  void setCompleted(bool completed) override {
    if (completed != completed_) completion_ = completed ? std::optional(now()) : std::nullopt;
    completed_ = completed;
  }

  ICalComponent* component() const { return component_; }
  std::vector<icalcomponent*> exceptions() const {
    std::vector<icalcomponent*> out;
    for (const OwnComponent& e : exceptions_) out.push_back(e.get());
    return out;
  }
  // The index among exceptions() of the one the reminder shows, -1 for none.
  int current() const { return current_; }

  // The change the helper made since the task was read; fails when it is one the store cannot
  // take (alarms added, removed or reordered).
  Outcome change(Instant at, TaskChange& c) const {
    c = TaskChange();
    c.now = at;
    if (completed_ != fields_.completed) c.completed = completed_;
    if (!addDateAndAlarmChanges(c)) {
      return Outcome::error(
          "The desktop's task store can only move the task's own alarms, not add, remove or "
          "reorder them.");
    }
    return Outcome();
  }

 private:
  ICalComponent* component_;
  std::vector<OwnComponent> exceptions_;
  int current_;
};

// The item of the task `taskUid` of `list`, the task with its exceptions, into `item`; null
// there when the list has no such task. Fails when EDS cannot be read.
Outcome readItem(Session& session, const std::shared_ptr<EdsList>& list, const std::string& taskUid,
                 std::shared_ptr<CalendarItem>& item);

}  // namespace reminders::eds
