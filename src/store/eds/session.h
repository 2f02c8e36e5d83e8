// What the objects of one run of the desktop store share, and its lists.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/eds/bounded_call.h"
#include "store/eds/libecal.h"
#include "store/eds/series.h"
#include "store/eds/store_errors.h"
#include "store/eds/task.h"
#include "store/outcome.h"
#include "store/store.h"
#include "text/utf.h"

namespace reminders::eds {

inline Text text(std::string_view utf8) { return decodeUtf8Lenient(utf8); }

// The libical component of a libical-glib one.
icalcomponent* native(const Libecal& lib, ICalComponent* c);

// The VTODOs a list holds under one UID, the task and its exceptions (libecal's call for a
// single object would give the task alone), as components of the helper's own, into `out`; the
// call bounded by kCallBound.
CallResult todosForUid(const Libecal& lib, ECalClient* client, const std::string& uid,
                       std::vector<OwnComponent>& out);

// Whether the VTODO is an exception of a series (it has a RECURRENCE-ID).
bool isException(icalcomponent* todo);

class EdsList;

// Names for the TZIDs of a list's tasks (see ZoneResolver), shared by every list of the run.
class Zones {
 public:
  // The zone name for `tzid`, a TZID of a task of the list `client` opened: a system zone's
  // name, or `tzid` itself for a VTIMEZONE of the list's own now defined; nothing when neither.
  std::optional<std::string> resolve(const Libecal& lib, ECalClient* client,
                                     const std::string& tzid);

  // The VTIMEZONE texts of the zones resolve() defined, by TZID.
  std::map<std::string, std::string> texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> defined_;
  std::map<std::string, std::string> texts_;
};

// What the objects of one run share: the loaded library, the registry, the zones.
struct Session {
  const Libecal* lib = nullptr;
  ESourceRegistry* registry = nullptr;
  Zones zones;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<EdsList>> lists;  // one object per list and run
  std::mutex readyMutex;  // held while ready() loads the library and makes the registry
};

class EdsList final : public ReminderList {
 public:
  EdsList(std::shared_ptr<Session> session, ESource* source, std::string uid, std::string title,
          std::string account)
      : session_(std::move(session)),
        source_(source),
        uid_(std::move(uid)),
        title_(std::move(title)),
        account_(std::move(account)) {}
  ~EdsList() override {
    if (client_ != nullptr) g_object_unref(client_);
    g_object_unref(source_);
  }

  OptText calendarIdentifier() const override { return text(uid_); }
  OptText title() const override { return text(title_); }
  OptText sourceTitle() const override { return text(account_); }
  // A list that cannot be opened cannot be changed either.
  bool allowsContentModifications() const override { return opened().ok() && !readOnly_; }
  uint64_t allowedEntityTypes() const override { return kEntityMaskReminder; }

  const std::string& uid() const { return uid_; }
  // After opened(): whether opening failed because EDS did not answer or is gone, rather than
  // because of the list (a backend that cannot open it).
  bool storeFailed() const { return storeFailed_; }

  // Opens the list's client on first use (thread-safe), and says whether it could.
  const Outcome& opened() const {
    std::call_once(opened_, [this] { open(); });
    return openOutcome_;
  }
  // After opened() succeeded: the list's client.
  ECalClient* client() const { return client_; }

  ZoneResolver zones() const {
    return [this](const std::string& tzid) {
      return session_->zones.resolve(*session_->lib, client_, tzid);
    };
  }

 private:
  void open() const;

  std::shared_ptr<Session> session_;
  ESource* source_;
  std::string uid_, title_, account_;
  mutable std::once_flag opened_;
  mutable ECalClient* client_ = nullptr;
  mutable bool readOnly_ = true;
  mutable Outcome openOutcome_;
  mutable bool storeFailed_ = false;  // the open failed for EDS as a whole, not for this list
};

// Loads the library and makes the registry of `session`, once; fails when either fails.
Outcome ready(Session& session);

// The list object of a source (one per run); takes over the reference to `source`.
std::shared_ptr<EdsList> listOf(const std::shared_ptr<Session>& session, ESource* source);

// Every enabled task list, into `out`; fails when the registry cannot be made.
Outcome allLists(const std::shared_ptr<Session>& session,
                 std::vector<std::shared_ptr<EdsList>>& out);

// The enabled task list with that source UID into `list`, or null there when there is none.
Outcome listNamed(const std::shared_ptr<Session>& session, const std::string& uid,
                  std::shared_ptr<EdsList>& list);

// Opens every list, each on a thread of its own; fails with the first failure of EDS as a
// whole (no answer within the bound, or EDS gone). A list that cannot be opened for itself stays
// in, read-only.
Outcome openAll(const std::vector<std::shared_ptr<EdsList>>& lists);

}  // namespace reminders::eds
