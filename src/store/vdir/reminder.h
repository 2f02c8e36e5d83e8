// The objects of the local store: its lists, their reminders as read from their files, and the
// reminders' alarms; and what makes them from the store's directories.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/outcome.h"
#include "store/store.h"
#include "store/stored_alarms.h"
#include "store/vdir/directory.h"
#include "store/vdir/item_editor.h"
#include "store/vdir/item_reader.h"
#include "store/vdir/utf8_text.h"
#include "time/system_zone.h"

namespace reminders::vdir {

// Whether two sets of components name the same due or start as far as a file can tell.
bool sameDate(const std::optional<DateComponents>& a, const std::optional<DateComponents>& b);

// A list of the store.
class VdirList final : public ReminderList {
 public:
  VdirList(std::string account, std::string list, std::string accountTitle, std::string title,
           bool readOnly, uint64_t entityTypes)
      : account_(std::move(account)),
        list_(std::move(list)),
        id_(account_ + "/" + list_),
        accountTitle_(std::move(accountTitle)),
        title_(std::move(title)),
        readOnly_(readOnly),
        entityTypes_(entityTypes) {}

  OptText calendarIdentifier() const override { return utf8Text(id_); }
  OptText title() const override { return utf8Text(title_); }
  OptText sourceTitle() const override { return utf8Text(accountTitle_); }
  bool allowsContentModifications() const override { return !readOnly_; }
  uint64_t allowedEntityTypes() const override { return entityTypes_; }

  const std::string& account() const { return account_; }
  const std::string& list() const { return list_; }
  const std::string& id() const { return id_; }

 private:
  std::string account_, list_, id_, accountTitle_, title_;
  bool readOnly_;
  uint64_t entityTypes_;
};

class VdirEvent final : public CalendarItem {};

// A reminder as read from its file. What the file said is kept compactly (a query of a large
// store delivers many thousand at once); what the helper sets goes into `changes_`.
class VdirReminder final : public Reminder {
 public:
  VdirReminder(std::shared_ptr<VdirList> list, std::string_view name, const ReminderFields& fields)
      : list_(std::move(list)),
        nameSize_(static_cast<uint32_t>(name.size())),
        summarySize_(fields.summary ? static_cast<uint32_t>(fields.summary->size()) : 0),
        alarmCount_(static_cast<uint32_t>(fields.alarms.size())),
        hasSummary_(fields.summary.has_value()),
        completed_(fields.completed),
        hasDue_(fields.due.has_value()),
        hasStart_(fields.start.has_value()),
        completion_(fields.completion) {
    strings_ = std::make_unique<char[]>(nameSize_ + summarySize_);
    std::copy(name.begin(), name.end(), strings_.get());
    if (fields.summary)
      std::copy(fields.summary->begin(), fields.summary->end(), strings_.get() + nameSize_);
    if (hasDue_) due_ = *fields.due;
    if (hasStart_) start_ = *fields.start;
    // Components in a zone of the file's own name it; the calendar of forward can then read
    // them by the file's rules.
    for (const auto& [tzid, text] : fields.ownZones) defineComponentsZone(tzid, text);
    if (alarmCount_ > 0) {
      alarms_ = std::make_unique<std::optional<Instant>[]>(alarmCount_);
      std::copy(fields.alarms.begin(), fields.alarms.end(), alarms_.get());
    }
  }

  OptText calendarItemIdentifier() const override {
    Text id;
    id.reserve(list_->id().size() + 1 + nameSize_);
    appendUtf8(id, list_->id());
    id.push_back(u'/');
    appendUtf8(id, name());
    return id;
  }
  OptText title() const override {
    if (!hasSummary_) return std::nullopt;
    return lenientText(std::string_view(strings_.get() + nameSize_, summarySize_));
  }
  std::shared_ptr<ReminderList> calendar() const override { return list_; }

  bool isCompleted() const override {
    return changes_ && changes_->completedSet ? changes_->completed : completed_;
  }
  void setCompleted(bool completed) override {
    Changes& c = changes();
    c.completion = completed ? std::optional(now()) : std::nullopt;
    c.completedSet = true;
    c.completed = completed;
  }
  std::optional<Instant> completionDate() const override {
    return changes_ && changes_->completedSet ? changes_->completion : completion_;
  }

  std::optional<DateComponents> dueDateComponents() const override {
    return changes_ && changes_->dueSet ? changes_->due : storedDue();
  }
  void setDueDateComponents(std::optional<DateComponents> due) override {
    changes().dueSet = true;
    changes().due = std::move(due);
  }
  std::optional<DateComponents> startDateComponents() const override {
    return changes_ && changes_->startSet ? changes_->start : storedStart();
  }
  void setStartDateComponents(std::optional<DateComponents> start) override {
    changes().startSet = true;
    changes().start = std::move(start);
  }

  std::optional<std::vector<std::shared_ptr<Alarm>>> alarms() const override {
    if (changes_ && changes_->alarms) return changes_->alarms;
    if (alarmCount_ == 0) return std::nullopt;
    // The alarm objects are made once, so a change to one of them is a change to the reminder.
    auto made = storedAlarms(storedAlarmDates());
    changes().alarms = made;
    return made;
  }
  void setAlarms(std::vector<std::shared_ptr<Alarm>> alarms) override {
    changes().alarms = std::move(alarms);
  }

  const std::shared_ptr<VdirList>& list() const { return list_; }
  std::string fileName() const { return std::string(name()) + ".ics"; }

  // What the helper changed since the file was read, as a change to the file made at `at`; a
  // failure when it changed something a file cannot take.
  Outcome change(Instant at, ItemChange& change) const {
    change = ItemChange();
    change.now = at;
    if (!changes_) return Outcome();
    const Changes& c = *changes_;
    if (c.completedSet && c.completed != completed_) change.completed = c.completed;
    if (c.dueSet && !sameDate(c.due, storedDue())) {
      change.setDue = true;
      change.due = c.due;
    }
    if (c.startSet && !sameDate(c.start, storedStart())) {
      change.setStart = true;
      change.start = c.start;
    }
    if (c.alarms && !movedAlarms(*c.alarms, storedAlarmDates(), change.alarmTriggers)) {
      return Outcome::error(
          "The local store can only move the reminder's own alarms, not add, remove or "
          "reorder them.");
    }
    return Outcome();
  }

  size_t storedAlarmCount() const { return alarmCount_; }
  std::span<const std::optional<Instant>> storedAlarmDates() const {
    return {alarms_.get(), alarmCount_};
  }
  std::string_view name() const { return std::string_view(strings_.get(), nameSize_); }

 private:
  struct Changes {
    bool completedSet = false;
    bool completed = false;
    std::optional<Instant> completion;
    bool dueSet = false;
    std::optional<DateComponents> due;
    bool startSet = false;
    std::optional<DateComponents> start;
    std::optional<std::vector<std::shared_ptr<Alarm>>> alarms;
  };

  Changes& changes() const {
    if (!changes_) changes_ = std::make_unique<Changes>();
    return *changes_;
  }
  std::optional<DateComponents> storedDue() const {
    if (!hasDue_) return std::nullopt;
    return toComponents(due_);
  }
  std::optional<DateComponents> storedStart() const {
    if (!hasStart_) return std::nullopt;
    return toComponents(start_);
  }

  std::shared_ptr<VdirList> list_;
  std::unique_ptr<char[]> strings_;  // the item's name, then its title
  uint32_t nameSize_, summarySize_, alarmCount_;
  bool hasSummary_, completed_, hasDue_, hasStart_;
  std::optional<Instant> completion_;
  StoredDate due_, start_;
  std::unique_ptr<std::optional<Instant>[]> alarms_;
  mutable std::unique_ptr<Changes> changes_;
};

// How makeList tells a calendar of events from a list of reminders: by reading its items, or not
// at all (a query of its reminders need not), taking it for a list of reminders.
enum class ListEntities { kReadItems, kAssumeReminders };

// The list `list` of the open account directory `accountDir` in `out` (null when it is not a
// directory there), with its directory open in `dir`, its entity types found as `entities` says.
// A list whose items the helper may not list is a list of reminders, and read-only. Fails when
// its directory, its title or its items cannot be read for any other reason.
Outcome makeList(int accountDir, const std::string& account, const std::string& accountTitle,
                 const std::string& list, ListEntities entities, std::shared_ptr<VdirList>& out,
                 Fd& dir);

}  // namespace reminders::vdir
