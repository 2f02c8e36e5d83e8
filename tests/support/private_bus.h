// What the harnesses of the stores behind D-Bus share: one temporary folder holding HOME and
// every XDG folder, a private dbus-daemon listening in it (a configuration of its own, so nothing
// is started behind the test's back), and daemons each in a process group of its own, logging
// into the folder. Every group dies with the test process, also on a signal, a crash or an exit
// past the destructors; stopGroup() and killGroup() end one by its process group.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace reminders::testing {

class PrivateBus {
 public:
  // Makes /tmp/PREFIX-XXXXXX (short, for the sockets' paths; under /tmp whatever the test's own
  // folder is) with home, config, data, cache and runtime (0700) and `folders` in it; starts
  // nothing. Throws when it cannot.
  PrivateBus(const char* prefix, const std::vector<std::string>& folders = {});
  // Stops the bus (the owner stops its daemons first) and removes the folder.
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::string& busAddress() const { return busAddress_; }
  // HOME, the XDG folders and the bus, for a host's helper or a daemon.
  std::vector<std::string> baseEnvironment() const;

  // Starts dbus-daemon on the folder's socket (again after a stop) with `env` (which what it
  // starts by D-Bus activation inherits), with `serviceFolder` as its only service folder when
  // it is given. False with the reason in `why`.
  bool startBus(std::string& why, const std::vector<std::string>& env,
                const std::filesystem::path& serviceFolder = {});
  void stopBus() { stopGroup(bus_); }
  // Stops (SIGSTOP) or resumes (SIGCONT) the bus daemon: connections are accepted, nothing is
  // answered.
  void pauseBus(bool paused) { pauseGroup(bus_, paused); }

  // Starts `argv` in a process group of its own with `env`, its standard input /dev/null, its
  // output and error appended to `log` in the folder; the group's id (its pid).
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& log);
  // Runs `argv` to its end with `env` (ended by SIGALRM after 60 s), its standard input
  // /dev/null, its error appended to `log` in the folder; its output in `out`, its exit status
  // (-1 when it did not exit).
  int runTool(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& log, std::string& out);
  // Waits up to 30 s for the bus to answer and `name` (null: the bus alone) to have an owner,
  // false with `why` (and the logs) when `pid` ends first or the time passes.
  bool awaitName(const char* name, pid_t pid, std::string& why);
  // Waits up to 10 s until none of `names` has an owner: a killed daemon's connection is closed,
  // and its names given up by the bus, only once the kernel has torn the process down, which on
  // a loaded machine comes later than the kill. False when one is still owned then.
  bool awaitNamesGone(const std::vector<std::string>& names);

  // A connection to the private bus (closed with disconnect), or null with `error` set when
  // one is given.
  GDBusConnection* connect(GError** error = nullptr) const;
  static void disconnect(GDBusConnection* bus);
  // Whether `name` has an owner on `bus` (false when the bus does not answer in 2 s).
  static bool nameOwned(GDBusConnection* bus, const char* name);

  // Ends a group: SIGTERM (after SIGCONT), up to 3 s for it to end, then SIGKILL to whatever is
  // left of it. `isChild`: the group's leader is this process's child (waited for); otherwise it
  // ends when the leader is gone. Sets `group` to -1.
  static void stopGroup(pid_t& group, bool isChild = true);
  // Ends a group at once (SIGKILL), as a crash would; sets `group` to -1.
  static void killGroup(pid_t& group, bool isChild = true);
  static void pauseGroup(pid_t group, bool paused);
  // A group that this process did not start, ended with the others when the process ends.
  static void remember(pid_t group);

 private:
  std::filesystem::path root_;
  std::string busAddress_;
  pid_t bus_ = -1;
};

}  // namespace reminders::testing
