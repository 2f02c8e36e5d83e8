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
#include "store/store.h"
#include "store/stored_alarms.h"

namespace reminders::eds {

inline Instant now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

class EdsItem final : public CalendarItem {};

class EdsReminder final : public Reminder {
 public:
  // `component` (may be null: a reminder of a query) is the VTODO as libecal gave it, owned;
  // `exceptions` are the task's VTODOs with RECURRENCE-ID that came with it, and `current` the
  // index among them of the one `fields` show (see showCurrent), -1 for none.
  EdsReminder(std::shared_ptr<EdsList> list, TaskFields fields, ICalComponent* component,
              std::vector<OwnComponent> exceptions = {}, int current = -1)
      : list_(std::move(list)),
        fields_(std::move(fields)),
        id_(taskIdentifier(list_->uid(), fields_.uid)),
        component_(component),
        exceptions_(std::move(exceptions)),
        current_(current),
        completed_(fields_.completed),
        completion_(fields_.completion),
        due_(fields_.due),
        start_(fields_.start) {}
  ~EdsReminder() override {
    if (component_ != nullptr) g_object_unref(component_);
  }

  OptText calendarItemIdentifier() const override { return text(id_); }
  OptText title() const override {
    if (!fields_.summary) return std::nullopt;
    return text(*fields_.summary);
  }
  std::shared_ptr<ReminderList> calendar() const override { return list_; }
  bool isCompleted() const override { return completed_; }
  void setCompleted(bool completed) override {
    if (completed != completed_) completion_ = completed ? std::optional(now()) : std::nullopt;
    completed_ = completed;
  }
  std::optional<Instant> completionDate() const override { return completion_; }
  std::optional<DateComponents> dueDateComponents() const override { return due_; }
  void setDueDateComponents(std::optional<DateComponents> due) override { due_ = std::move(due); }
  std::optional<DateComponents> startDateComponents() const override { return start_; }
  void setStartDateComponents(std::optional<DateComponents> start) override {
    start_ = std::move(start);
  }
  std::optional<std::vector<std::shared_ptr<Alarm>>> alarms() const override {
    if (alarms_) return alarms_;
    if (fields_.alarms.empty()) return std::nullopt;
    auto made = storedAlarms(fields_.alarms);
    alarms_ = made;
    return made;
  }
  void setAlarms(std::vector<std::shared_ptr<Alarm>> alarms) override {
    alarms_ = std::move(alarms);
  }

  const std::string& id() const { return id_; }
  const TaskFields& fields() const { return fields_; }
  const std::shared_ptr<EdsList>& list() const { return list_; }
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
    if (due_ != fields_.due) {
      c.setDue = true;
      c.due = due_;
    }
    if (start_ != fields_.start) {
      c.setStart = true;
      c.start = start_;
    }
    if (alarms_ && !movedAlarms(*alarms_, fields_.alarms, c.alarmTriggers)) {
      return Outcome::error(
          "The desktop's task store can only move the task's own alarms, not add, remove or "
          "reorder them.");
    }
    return Outcome();
  }

 private:
  std::shared_ptr<EdsList> list_;
  TaskFields fields_;
  std::string id_;
  ICalComponent* component_;
  std::vector<OwnComponent> exceptions_;
  int current_;
  bool completed_;
  std::optional<Instant> completion_;
  std::optional<DateComponents> due_, start_;
  mutable std::optional<std::vector<std::shared_ptr<Alarm>>> alarms_;
};

// The item of the task `taskUid` of `list`, the task with its exceptions, into `item`; null
// there when the list has no such task. Fails when EDS cannot be read.
Outcome readItem(Session& session, const std::shared_ptr<EdsList>& list, const std::string& taskUid,
                 std::shared_ptr<CalendarItem>& item);

}  // namespace reminders::eds
