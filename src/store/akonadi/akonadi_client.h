// What the helper asks of Akonadi, in plain types: the one interface between the KDE store's
// adapter (which links no Qt) and its module of Qt and KF5 Akonadi (qt/qt_client.cc), which the
// adapter opens with dlopen (client_module.h). Both sides are built together, by the same
// compiler, from this header.
//
// Every call is synchronous for its caller and bounded: it runs Akonadi's job on the module's Qt
// thread and returns when the job ended or `bound` passed, whichever comes first (Akonadi's jobs
// have no deadline of their own: with the server stopped a fetch never ends). Calls may come from
// several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace reminders::akonadi {

// The MIME type of Akonadi's to-dos (a collection's content type, an item's type).
inline constexpr const char* kTodoMimeType = "application/x-vnd.akonadi.calendar.todo";

// How a call ended.
enum class CallResult {
  kDone,      // the job ended without an error
  kNotFound,  // the collection or item asked for is not there
  kTimeout,   // the bound passed first
  kGone,      // the server is not running, or went away during the call
  kConflict,  // a change was refused because the item changed since it was read
  kError,     // any other error of the job (its text in `message`)
};

struct CallStatus {
  CallResult result = CallResult::kDone;
  int code = 0;         // Akonadi's error code of the job (KJob::error), when it gave one
  std::string message;  // Akonadi's own text of the error (translated), when it gave one
  bool ok() const { return result == CallResult::kDone; }
};

struct Collection {
  int64_t id = -1;
  std::string name;      // its display name (the name when it has no display name)
  std::string resource;  // the identifier of the resource (agent instance) that holds it
  std::string account;   // that resource's name as the agent manager gives it; empty if none
  bool enabled = false;
  bool holdsTodos = false;     // its content types include kTodoMimeType
  bool canChangeItem = false;  // its rights
  bool canCreateItem = false;
};

struct Item {
  int64_t id = -1;
  int64_t collection = -1;  // its parent collection (fetched with it)
  int revision = 0;
  std::string remoteRevision;  // what its resource keeps of the remote copy (a CalDAV ETag)
  std::string mimeType;
  std::string payload;  // the full payload as the serializer writes it: iCalendar text
};

class Client {
 public:
  virtual ~Client() = default;
  // Every collection that may hold to-dos (enabled or not); with `accounts`, each with its
  // resource's name (one D-Bus call to the agent manager per resource).
  virtual CallStatus todoCollections(std::chrono::milliseconds bound, bool accounts,
                                     std::vector<Collection>& out) = 0;
  // The collection `id` (kNotFound when there is none), without its account.
  virtual CallStatus collection(int64_t id, std::chrono::milliseconds bound, Collection& out) = 0;
  // The name of the resource `resource` as the agent manager gives it.
  virtual CallStatus accountName(const std::string& resource, std::chrono::milliseconds bound,
                                 std::string& out) = 0;
  // The items of collection `id` with their full payload.
  virtual CallStatus items(int64_t collection, std::chrono::milliseconds bound,
                           std::vector<Item>& out) = 0;
  // The item `id` with its full payload and its parent collection (kNotFound when none).
  virtual CallStatus item(int64_t id, std::chrono::milliseconds bound, Item& out) = 0;
  // Replaces the payload of item `id` read at `revision` (ItemModifyJob, revision-checked:
  // kConflict when the item changed since).
  virtual CallStatus modify(int64_t id, int revision, const std::string& mimeType,
                            const std::string& payload, std::chrono::milliseconds bound) = 0;
  // Deletes the item `id` (ItemDeleteJob); one that is gone already is kNotFound.
  virtual CallStatus remove(int64_t id, std::chrono::milliseconds bound) = 0;
  // Creates an item of `mimeType` with `payload` in collection `collection`; its id in `id`.
  virtual CallStatus create(int64_t collection, const std::string& mimeType,
                            const std::string& payload, std::chrono::milliseconds bound,
                            int64_t& id) = 0;
};

// The entry the module exports (extern "C", no mangling to agree on), called on a thread of its
// own that it never returns to: it makes Qt's application there (the thread that loads Qt must
// be the one that runs its loop), calls `ready` with the process's one client, owned by the
// module and alive until the process ends, then runs Qt's loop for the calls.
using ClientReady = void (*)(Client* client, void* context);
using ClientEntry = void (*)(ClientReady ready, void* context);
inline constexpr const char* kClientEntryName = "reminders_akonadi_run";

}  // namespace reminders::akonadi
