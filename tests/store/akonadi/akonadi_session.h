// A private, headless Akonadi for tests: its own dbus-daemon (a configuration without service
// folders, so nothing starts behind the test's back), HOME and every XDG folder in one temporary
// folder, the SQLite backend, agents not started by the server on their own, Qt's offscreen
// platform for the daemons. akonadi_control runs in a process group of its own with the server
// and the resources it starts; lists are ical file resources set up as KDE's apps set them up
// (akonadi_setup), or DAV groupware resources, whose passwords a kwalletd of the session's keeps.
// Every daemon dies with the test process (also on a signal or a crash), and
// stop() and the destructor end them by their process group.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/private_bus.h"

namespace reminders::akonadi::testing {

class AkonadiSession {
 public:
  AkonadiSession();  // makes the temporary folder; starts nothing
  ~AkonadiSession();
  AkonadiSession(const AkonadiSession&) = delete;
  AkonadiSession& operator=(const AkonadiSession&) = delete;

  // Starts the bus, and the server too unless `busOnly`. False with the reason in `why`.
  bool start(std::string& why, bool busOnly = false);
  // Starts the server alone, on a bus that runs.
  bool startServer(std::string& why);

  struct List {
    std::string collection;  // the collection's id, the helper's list identifier
    std::string resource;    // the resource's identifier
    std::filesystem::path file;
  };
  // A list over an iCalendar file holding `ics`, named `name`: an ical file resource configured
  // over its D-Bus settings, then synchronized. False with the reason in `why`.
  bool addList(const std::string& name, const std::string& ics, bool readOnly, List& list,
               std::string& why);
  // Starts kwalletd5 on the bus with the wallet open and no prompt to come, as KWallet's PAM
  // module hands it over at login: the wallet's key on a pipe, the login's environment on a
  // socket (--pam-login); the wallet, missing, is made with that key. False with the reason in
  // `why`.
  bool startWallet(std::string& why);
  // A CalDAV list: a DAV groupware resource named `name` over `url` (a calendar home), logging
  // in as `user` with `password` (kept in the wallet, which must be started), synchronized
  // until its collection of to-dos came; `list.collection` is that collection, `list.file`
  // empty. False with the reason in `why`.
  bool addDavList(const std::string& name, const std::string& url, const std::string& user,
                  const std::string& password, List& list, std::string& why);
  // Disables a collection (CollectionModifyJob), as a user unticks a list in KOrganizer.
  bool disable(const std::string& collection, std::string& why);
  // Synchronizes a resource again (its file or its server read again).
  bool sync(const std::string& resource, std::string& why);

  // Stops the server (akonadictl stop, then its process group), the wallet and the bus.
  void stop();
  // Stops the server and whatever it started, by its process group.
  void stopServer();
  // Stops (SIGSTOP) or resumes (SIGCONT) the server, its control process and its resources.
  void pauseServer(bool paused);
  // Ends them at once (SIGKILL), as a crash would, and waits until the bus has given up their
  // names (bounded).
  void killServer();
  // Takes on the process group of a server that the helper started (akonadi_control in a session
  // of its own), found by the pid of the control service's connection; false when none runs.
  bool adoptServer();

  // The environment a host would give the helper: the private bus, the XDG folders, TZ, and
  // what a server the helper starts needs here (no agents started on their own, no display).
  std::vector<std::string> environment(const std::string& tz = "UTC") const;
  const std::filesystem::path& root() const { return bus_.root(); }

 private:
  // Runs a program to its end with the session's environment; its exit status, its output.
  int runTool(const std::vector<std::string>& argv, std::string& out);

  reminders::testing::PrivateBus bus_;
  pid_t control_ = -1;
  pid_t wallet_ = -1;
  bool controlIsChild_ = true;  // false for a server the helper started (adoptServer)
};

}  // namespace reminders::akonadi::testing
