#include "store/akonadi/client_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "os/never_destroyed.h"

namespace reminders::akonadi {
namespace {

// The folder of the running helper's executable, with a final '/'; empty when unknown.
std::string ownFolder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string p(path, static_cast<size_t>(n));
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

// What the module's thread hands back: the client, or why there is none.
struct Loading {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  Client* client = nullptr;
  std::string why;

  void finish(Client* c, std::string reason) {
    std::lock_guard lock(mutex);
    if (finished) return;
    finished = true;
    client = c;
    why = std::move(reason);
    done.notify_all();
  }
};

// Runs on the module's thread: loads it and enters it; returns only when it cannot.
void loadAndRun(Loading* loading) {
  const std::string folder = ownFolder();
  void* module = nullptr;
  std::string error;
  for (const std::string& path :
       {folder + REMINDERS_KDE_MODULE_NAME, folder + REMINDERS_KDE_MODULE_RELATIVE}) {
    // Local: the module's Qt and Akonadi symbols are for it alone. The module stays loaded until
    // the process ends.
    module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (module != nullptr) break;
    if (const char* e = ::dlerror()) error = e;
  }
  if (module == nullptr) {
    std::string why = "KDE's task store module (" REMINDERS_KDE_MODULE_NAME ") could not be loaded";
    if (!error.empty()) why += ": " + error;
    return loading->finish(nullptr, why + ".");
  }
  auto entry = reinterpret_cast<ClientEntry>(::dlsym(module, kClientEntryName));
  if (entry == nullptr) return loading->finish(nullptr, "KDE's task store module lacks its entry.");
  entry([](Client* client, void* context) { static_cast<Loading*>(context)->finish(client, ""); },
        loading);
  loading->finish(nullptr, "KDE's task store module ended.");
}

// The one load of the run, started on its first call.
Loading& startedLoading() {
  // Never destroyed: the module's thread may still use it as the process ends.
  static os::NeverDestroyed<Loading> loading;
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      std::thread(loadAndRun, &loading.get()).detach();
    } catch (const std::system_error&) {
      loading.get().finish(nullptr, "KDE's task store module could not be started.");
    }
  });
  return loading.get();
}

}  // namespace

void startLoadingClient() { startedLoading(); }

Client* loadClient(std::chrono::milliseconds bound, std::string& why, bool& timedOut) {
  Loading& l = startedLoading();
  std::unique_lock lock(l.mutex);
  timedOut = !l.done.wait_for(lock, bound, [&] { return l.finished; });
  if (timedOut) {
    why = "Reminders did not answer in time.";
    return nullptr;
  }
  why = l.why;
  return l.client;
}

}  // namespace reminders::akonadi
