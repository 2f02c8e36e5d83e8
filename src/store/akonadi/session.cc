/*
 * Brings up the server and the client on first use and finds lists through them. Both lookups
 * begin with client(), so no fetch runs before the start has succeeded, and a failed start ends
 * them with its error. One mutex covers the start, the other the cached collections, and client()
 * has released the first before listWithId takes the second.
 */
#include "store/akonadi/session.h"

#include <string>

#include "store/akonadi/client_module.h"
#include "store/akonadi/session_bus.h"
#include "store/akonadi/store_errors.h"

namespace reminders::akonadi {

Client* Session::client(std::optional<StoreError>& error) {
  std::lock_guard lock(mutex_);
  if (client_ != nullptr) return client_;
  // One attempt per session: after a failure, later calls skip this block and get the stored error
  // at once, without waiting out kStartBound again.
  if (!startError_ && !started_) {
    started_ = true;
    switch (ensureServer(kStartBound)) {
      case ServerStart::kRunning:
        break;
      case ServerStart::kTimeout:
        startError_ = described("Reminders did not answer in time.", true);
        break;
      default:
        startError_ = described("KDE's task store is not running.");
        break;
    }
    if (!startError_) {
      std::string why;
      bool timedOut = false;
      client_ = loadClient(kCallBound, why, timedOut);
      if (client_ == nullptr) startError_ = described(why, timedOut);
    }
  }
  if (client_ == nullptr) error = startError_;
  return client_;
}

bool Session::allLists(std::vector<std::shared_ptr<AkonadiList>>& out,
                       std::optional<StoreError>& error, bool accounts) {
  Client* c = client(error);
  if (c == nullptr) return false;
  std::vector<Collection> collections;
  const CallStatus s = c->todoCollections(kCallBound, accounts, collections);
  if (!s.ok()) {
    error = callError(s);
    return false;
  }
  for (Collection& col : collections) {
    if (col.enabled && col.holdsTodos) {
      out.push_back(std::make_shared<AkonadiList>(std::move(col), c, accounts));
    }
  }
  return true;
}

std::shared_ptr<AkonadiList> Session::listWithId(int64_t id, std::optional<StoreError>& error,
                                                 bool fresh) {
  Client* c = client(error);
  if (c == nullptr) return nullptr;
  Collection col;
  if (fresh) {
    const CallStatus s = c->collection(id, kCallBound, col);
    if (s.result == CallResult::kNotFound) return nullptr;
    if (!s.ok()) {
      error = callError(s);
      return nullptr;
    }
  } else {
    // Held across the fetch, so threads looking up at the same time share one fetch. A failed
    // fetch leaves collections_ unset, and the next lookup asks again.
    std::lock_guard lock(collectionsMutex_);
    if (!collections_) {
      std::vector<Collection> all;
      const CallStatus s = c->todoCollections(kCallBound, false, all);
      if (!s.ok()) {
        error = callError(s);
        return nullptr;
      }
      collections_.emplace();
      for (Collection& one : all) collections_->emplace(one.id, std::move(one));
    }
    const auto found = collections_->find(id);
    if (found == collections_->end()) return nullptr;
    // Copied, not moved, since the map serves later lookups.
    col = found->second;
  }
  // The map holds unfiltered collections, so the test of allLists is repeated here.
  if (!col.enabled || !col.holdsTodos) return nullptr;
  return std::make_shared<AkonadiList>(std::move(col), c, false);
}

}  // namespace reminders::akonadi
