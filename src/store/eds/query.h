// How the desktop store asks EDS for the tasks of a predicate, and delivers them as records.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/eds/task.h"
#include "store/store.h"

namespace reminders::eds {

// The iCalendar form of an instant for EDS's queries, cut to the second.
std::string queryTime(Instant at);

// EDS tests each component of its results against the query by itself, a series' exceptions
// apart from their task; but the state a repeating task shows may be that of the exception for
// its current occurrence (see showCurrent). So the query takes every component of a series
// (has-recurrences? holds for a task with a rule or RDATE and for an exception), and matches()
// decides on the task with its exception. Tasks that do not repeat are chosen by EDS alone.
std::string querySexp(const ReminderPredicate& p);

// An exception is no task of its own: it is read with its task.
bool matches(const ReminderPredicate& p, const TaskFields& f);

struct Record {
  std::string id;    // for the order
  std::string json;  // the encoded record
};

class Records final : public RecordStream {
 public:
  bool next(std::string_view& record) override {
    if (next_ >= records.size()) return false;
    record = records[next_++].json;
    return true;
  }
  std::vector<Record> records;

 private:
  size_t next_ = 0;
};

}  // namespace reminders::eds
