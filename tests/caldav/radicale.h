// A Radicale CalDAV server for tests, serving a fresh storage folder to one user on 127.0.0.1.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "http_client.h"
#include "support/text_files.h"

namespace reminders::caldav::testing {

// Radicale, serving a fresh storage folder to one user on 127.0.0.1 (program: the radicale
// executable). It runs in a process group
// of its own, which the destructor ends (first asking, then killing), so no server outlives the
// test; on Linux it also dies with the test process should that crash.
class Radicale {
 public:
  Radicale(const std::filesystem::path& dir, std::string program, std::string user,
           std::string password)
      : dir_(dir),
        program_(std::move(program)),
        user_(std::move(user)),
        password_(std::move(password)) {}
  Radicale(const Radicale&) = delete;
  Radicale& operator=(const Radicale&) = delete;
  ~Radicale() { stop(); }

  // Starts the server; false with the reason in `why` when it does not come up.
  bool start(std::string& why) {
    reminders::testing::writeFile(dir_ / "users", user_ + ":" + password_ + "\n");
    // Another process may take a port between the probe and the server's bind: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = freeLoopbackPort();
      if (port_ == 0) continue;
      // A configuration of its own, so nothing of the system's /etc/radicale applies.
      reminders::testing::writeFile(
          dir_ / "config", "[server]\nhosts = 127.0.0.1:" + std::to_string(port_) + "\n" +
                               authSection() + "[storage]\nfilesystem_folder = " +
                               (dir_ / "collections").string() + "\n[logging]\nlevel = warning\n");
      if (spawn() && awaitListening()) return true;
      stop();
    }
    why = "Radicale did not start: " + reminders::testing::readFile(dir_ / "log");
    return false;
  }

  // Rules of Radicale's rights file (its "from_file" rights) in place of each user owning their
  // own collections alone: given before start(), and again at any time (the server reads the
  // file at every request).
  void setRights(const std::string& rules) {
    rights_ = true;
    reminders::testing::writeFile(dir_ / "rights", rules);
  }

  void stop() {
    if (pid_ <= 0) return;
    ::killpg(pid_, SIGTERM);
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ::killpg(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  int port() const { return port_; }

 private:
  bool spawn() {
    const std::string config = (dir_ / "config").string();
    const std::string log = (dir_ / "log").string();
    const std::string home = "HOME=" + dir_.string();
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::setpgid(0, 0);
#ifdef __linux__
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
      const char* argv[] = {program_.c_str(), "--config", config.c_str(), nullptr};
      const char* envp[] = {home.c_str(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8", nullptr};
      ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
      std::_Exit(127);
    }
    ::setpgid(pid_, pid_);
    return true;
  }

  bool awaitListening() const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < limit) {
      if (acceptsConnections(port_) && listensOn(pid_, port_)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // A user with a password logs in; without one, every client may read and write everything
  // (for clients that are given no password, such as evolution-data-server without a keyring).
  std::string authSection() const {
    if (password_.empty()) return "[auth]\ntype = none\n[rights]\ntype = authenticated\n";
    return "[auth]\ntype = htpasswd\nhtpasswd_filename = " + (dir_ / "users").string() +
           "\nhtpasswd_encryption = plain\ndelay = 0\n[rights]\ntype = " +
           (rights_ ? "from_file\nfile = " + (dir_ / "rights").string() : "owner_only") + "\n";
  }

  std::filesystem::path dir_;
  std::string program_, user_, password_;
  bool rights_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace reminders::caldav::testing
