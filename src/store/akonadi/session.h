// What the objects of one run of KDE's store share: the module's client, once the server runs,
// and the to-do collections.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "store/akonadi/akonadi_client.h"
#include "store/akonadi/akonadi_reminder.h"
#include "store/types.h"

namespace reminders::akonadi {

class Session {
 public:
  // The module's client once the server runs (started by the helper when it does not, before
  // any job could start it); null with `error` set when either fails.
  Client* client(std::optional<StoreError>& error);

  // Every list this store shows: enabled collections that hold to-dos, with their accounts'
  // names when `accounts`.
  bool allLists(std::vector<std::shared_ptr<AkonadiList>>& out, std::optional<StoreError>& error,
                bool accounts = true);

  // The list with that collection id, or null. A run that names several lists (--lists) finds
  // them all in one fetch of the to-do collections, made on its first lookup; `fresh` asks the
  // server for that collection again (right before a change).
  std::shared_ptr<AkonadiList> listWithId(int64_t id, std::optional<StoreError>& error,
                                          bool fresh = false);

 private:
  std::mutex mutex_;
  std::mutex collectionsMutex_;
  std::optional<std::map<int64_t, Collection>> collections_;  // the to-do collections, by id
  bool started_ = false;
  Client* client_ = nullptr;
  std::optional<StoreError> startError_;
};

}  // namespace reminders::akonadi
