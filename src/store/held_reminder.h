// What a backend's reminder holds between its read and its save, for backends that read a task
// into plain fields (a summary, the completed flag and date, the due and start dates and the
// stored alarms) and later write back what changed: the fields as read, the values the commands
// set since, and the Reminder calls that answer from them. A backend adds its list, what its
// save needs and setCompleted.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"
#include "store/stored_alarms.h"
#include "text/utf.h"

namespace reminders {

// `List` is the backend's list; `Fields` its read fields, with the members `summary`,
// `completed`, `completion`, `due`, `start` and `alarms` (the stored alarms' instants).
template <class List, class Fields>
class HeldReminder : public Reminder {
 public:
  OptText calendarItemIdentifier() const override { return decodeUtf8Lenient(id_); }
  OptText title() const override {
    if (!fields_.summary) return std::nullopt;
    return decodeUtf8Lenient(*fields_.summary);
  }
  std::shared_ptr<ReminderList> calendar() const override { return list_; }
  bool isCompleted() const override { return completed_; }
  std::optional<Instant> completionDate() const override { return completion_; }
  std::optional<DateComponents> dueDateComponents() const override { return due_; }
  void setDueDateComponents(std::optional<DateComponents> due) override { due_ = std::move(due); }
  std::optional<DateComponents> startDateComponents() const override { return start_; }
  void setStartDateComponents(std::optional<DateComponents> start) override {
    start_ = std::move(start);
  }
  // The stored alarms, made once from the fields; absent when the task has none.
  std::optional<std::vector<std::shared_ptr<Alarm>>> alarms() const override {
    if (alarms_) return alarms_;
    if (fields_.alarms.empty()) return std::nullopt;
    alarms_ = storedAlarms(fields_.alarms);
    return alarms_;
  }
  void setAlarms(std::vector<std::shared_ptr<Alarm>> alarms) override {
    alarms_ = std::move(alarms);
  }

  // The reminder's identifier (UTF-8), its fields as read and its list.
  const std::string& id() const { return id_; }
  const Fields& fields() const { return fields_; }
  const std::shared_ptr<List>& list() const { return list_; }

 protected:
  // Takes `fields` (moved from) and a copy of `list`: by reference, so that a derived class can
  // make `id` from the same arguments it passes.
  HeldReminder(const std::shared_ptr<List>& list, Fields&& fields, std::string id)
      : list_(list),
        fields_(std::move(fields)),
        id_(std::move(id)),
        completed_(fields_.completed),
        completion_(fields_.completion),
        due_(fields_.due),
        start_(fields_.start) {}

  // Sets in `c` (a change with the members `setDue`, `due`, `setStart`, `start` and
  // `alarmTriggers`, see movedAlarms) the due and start dates the commands changed since the
  // read, and the alarms they moved; false when they added, removed or reordered alarms.
  template <class Change>
  bool addDateAndAlarmChanges(Change& c) const {
    if (due_ != fields_.due) {
      c.setDue = true;
      c.due = due_;
    }
    if (start_ != fields_.start) {
      c.setStart = true;
      c.start = start_;
    }
    return !alarms_ || movedAlarms(*alarms_, fields_.alarms, c.alarmTriggers);
  }

  std::shared_ptr<List> list_;
  Fields fields_;
  std::string id_;
  bool completed_;
  std::optional<Instant> completion_;
  std::optional<DateComponents> due_, start_;
  mutable std::optional<std::vector<std::shared_ptr<Alarm>>> alarms_;
};

}  // namespace reminders
