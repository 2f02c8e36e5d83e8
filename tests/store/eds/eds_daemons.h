// evolution-data-server's daemons on a private session bus, for tests: dbus-daemon with a
// configuration of its own (no service folders, so nothing is started behind the test's back),
// evolution-source-registry, then evolution-calendar-factory, all with HOME and the XDG folders
// in one temporary folder. Lists and tasks are seeded as files before the start. Every daemon
// runs in a process group of its own and dies with the test process (also on a signal or a
// crash); stop() and the destructor end them by their process group.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/private_bus.h"

namespace reminders::eds::testing {

class EdsDaemons {
 public:
  EdsDaemons();  // makes the temporary folder; starts nothing
  ~EdsDaemons();
  EdsDaemons(const EdsDaemons&) = delete;
  EdsDaemons& operator=(const EdsDaemons&) = delete;

  // Seeds a task list: a .source file naming the local backend (or `extra` as the rest of the
  // file, for other backends) under `parent`, and its tasks.ics when `ics` is not empty (with a
  // revision of its own when it has none).
  void addList(const std::string& uid, const std::string& name, const std::string& parent,
               const std::string& ics, const std::string& extra = "");
  // Seeds any source file.
  void addSource(const std::string& uid, const std::string& content);
  // Makes the bus able to start `name` by D-Bus activation, with `program` (the bus gets a
  // service folder of its own for it).
  void addBusService(const std::string& name, const std::string& program);
  // The tasks.ics of a local list, as the factory keeps it.
  std::filesystem::path tasksFile(const std::string& uid) const;
  // The content of that file once it holds every change the running factory holds for the list:
  // the factory answers a change before it writes the file (on an idle callback of its own), so
  // a read right after an answer can find the file as it was. Waits up to 10 s for the file to
  // carry the revision the factory gives over the bus (each save writes it; addList seeds one); a
  // test failure, and the file as it is, when it does not come to.
  std::string savedTasks(const std::string& uid) const;

  // How much start() starts.
  enum class Level { kBus, kRegistry, kAll };
  // Starts the bus, then the registry, then the calendar factory, up to `level` (again after a
  // stop, on the same folder). False with the reason in `why` when one does not come up.
  bool start(std::string& why, Level level = Level::kAll);
  // Stops every daemon that runs, the factory first (waits for each to end).
  void stop();
  void stopFactory();
  // Stops (SIGSTOP) or resumes (SIGCONT) the factory and the backends it started.
  void pauseFactory(bool paused);
  void pauseRegistry(bool paused);
  // Stops or resumes the bus daemon itself: connections are accepted, nothing is answered.
  void pauseBus(bool paused);
  // Ends the factory and its backends at once (SIGKILL), as a crash would.
  void killFactory();

  // The environment a host would give the helper: the private bus, the XDG folders, TZ.
  std::vector<std::string> environment(const std::string& tz = "UTC") const;
  const std::filesystem::path& root() const { return bus_.root(); }

 private:
  // What the daemons run with: the environment, and the folders of their modules.
  std::vector<std::string> daemonEnvironment() const;
  pid_t spawn(const std::vector<std::string>& argv, const std::string& log);
  bool factoryRevision(const std::string& uid, std::string& revision, std::string& why) const;

  reminders::testing::PrivateBus bus_;
  pid_t registry_ = -1, factory_ = -1;
};

}  // namespace reminders::eds::testing
