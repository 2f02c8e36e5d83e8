#include "store/vdir/vdir_store.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include "store/vdir/item_reader.h"
#include "store/vdir/layout.h"
#include "store/vdir/posix_file.h"
#include "store/vdir/query.h"
#include "store/vdir/reminder.h"
#include "store/vdir/save.h"

namespace reminders::vdir {
namespace {

StoreError storeError(const std::string& message) { return StoreError{utf8Text(message)}; }

int64_t statusOf(const std::optional<std::string>& root) {
  if (!root) return kStatusNotDetermined;
  switch (pathAccess(*root)) {
    case PathAccess::kMissing:
      return kStatusNotDetermined;
    case PathAccess::kUsable:
      return kStatusAuthorized;
    case PathAccess::kUnusable:
      return kStatusDenied;
  }
  return kStatusDenied;
}

struct StoreState {
  VdirOptions options;
  std::mutex saveMutex;  // saves of this process, one at a time
};

class VdirStore final : public Store {
 public:
  explicit VdirStore(std::shared_ptr<StoreState> state) : state_(std::move(state)) {}

  void requestFullAccessToReminders(RequestCompletion completion) override {
    request(std::move(completion));
  }
  void requestAccessToEntityType(int64_t, RequestCompletion completion) override {
    request(std::move(completion));
  }

  std::optional<ListArray> calendarsForEntityType(int64_t entityType) override {
    ListArray out;
    if (entityType != kEntityTypeReminder || !state_->options.root) return out;
    const Fd root = openRoot(*state_->options.root);
    if (!root.valid()) return out;
    for (const std::string& account : directoriesIn(root.get(), true)) {
      const Fd accountDir = openDirectoryAt(root.get(), account);
      if (!accountDir.valid()) continue;
      const std::string accountTitle = titleOf(accountDir.get(), account);
      for (const std::string& name : directoriesIn(accountDir.get(), false)) {
        auto list = makeList(accountDir.get(), account, accountTitle, name, true);
        if (list && (list->allowedEntityTypes() & kEntityMaskReminder)) out.push_back(list);
      }
    }
    return out;
  }

  std::shared_ptr<ReminderList> calendarWithIdentifier(const Text& identifier) override {
    const auto path = listPath(identifier);
    if (!path || !state_->options.root) return nullptr;
    const Fd root = openRoot(*state_->options.root);
    const Fd accountDir = openDirectoryAt(root.get(), path->account);
    if (!accountDir.valid()) return nullptr;
    return makeList(accountDir.get(), path->account, titleOf(accountDir.get(), path->account),
                    path->list, true);
  }

  std::shared_ptr<CalendarItem> calendarItemWithIdentifier(const Text& identifier) override {
    const auto path = itemPath(identifier);
    if (!path || !state_->options.root) return nullptr;
    const Fd root = openRoot(*state_->options.root);
    const Fd accountDir = openDirectoryAt(root.get(), path->account);
    const Fd listDir = openDirectoryAt(accountDir.get(), path->list);
    if (!listDir.valid()) return nullptr;
    std::string bytes;
    const std::string file = path->name + ".ics";
    if (!readFileAt(listDir.get(), file.c_str(), bytes).ok()) return nullptr;
    ReminderFields fields;
    const ItemKind kind = readItem(bytes, fields);
    if (kind == ItemKind::kEvent) return std::make_shared<VdirEvent>();
    if (kind != ItemKind::kReminder) return nullptr;
    auto list = std::make_shared<VdirList>(
        path->account, path->list, titleOf(accountDir.get(), path->account),
        titleOf(listDir.get(), path->list), !ownerMayWrite(listDir.get()), kEntityMaskReminder);
    return std::make_shared<VdirReminder>(std::move(list), path->name, fields);
  }

  void fetchRemindersMatchingPredicate(const ReminderPredicate& predicate,
                                       FetchCompletion completion) override {
    std::thread([state = state_, predicate, completion = std::move(completion)] {
      completion(runQuery(state->options.root, predicate));
    }).detach();
  }

  // The records are encoded on the reading threads: no reminder object is made for them.
  bool fetchRecordsMatchingPredicate(const ReminderPredicate& predicate, RecordKind kind,
                                     RecordsCompletion completion) override {
    std::thread([state = state_, predicate, kind, completion = std::move(completion)] {
      completion(runRecordQuery(state->options.root, predicate, kind));
    }).detach();
    return true;
  }

  bool saveReminder(Reminder& reminder, bool, std::optional<StoreError>& error) override {
    auto* r = dynamic_cast<VdirReminder*>(&reminder);
    if (r == nullptr) {
      error = storeError("That reminder does not belong to the local store.");
      return false;
    }
    std::lock_guard lock(state_->saveMutex);
    const Status saved = vdir::saveReminder(state_->options.root, *r, state_->options.onSaveStep);
    if (saved.ok()) return true;
    error = storeError(saved.message());
    return false;
  }

 private:
  void request(RequestCompletion completion) {
    std::thread([state = state_, completion = std::move(completion)] {
      if (state->options.root && statusOf(state->options.root) == kStatusNotDetermined) {
        makeDirectories(*state->options.root);
      }
      completion(statusOf(state->options.root) == kStatusAuthorized, std::nullopt);
    }).detach();
  }

  std::shared_ptr<StoreState> state_;
};

class VdirPlatform final : public Platform {
 public:
  explicit VdirPlatform(VdirOptions options) : state_(std::make_shared<StoreState>()) {
    state_->options = std::move(options);
  }
  int64_t authorizationStatusForEntityType(int64_t) override {
    return statusOf(state_->options.root);
  }
  bool isMacOS14OrLater() override { return false; }
  std::unique_ptr<Store> makeStore() override { return std::make_unique<VdirStore>(state_); }

 private:
  std::shared_ptr<StoreState> state_;
};

}  // namespace

std::unique_ptr<Platform> makeVdirPlatform(VdirOptions options) {
  return std::make_unique<VdirPlatform>(std::move(options));
}

}  // namespace reminders::vdir

namespace reminders {

std::unique_ptr<Platform> makeDefaultPlatform() {
  // The store's own rule for finding its root; nothing else in the helper reads the environment.
  return vdir::makeVdirPlatform(
      {vdir::rootFromEnvironment(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")), {}});
}

}  // namespace reminders
