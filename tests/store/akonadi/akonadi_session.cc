#include "store/akonadi/akonadi_session.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/text_files.h"

namespace reminders::akonadi::testing {
namespace {

namespace fs = std::filesystem;
using reminders::testing::PrivateBus;
using reminders::testing::readFile;
using reminders::testing::writeFile;

constexpr const char* kServerName = "org.freedesktop.Akonadi";
constexpr const char* kControlName = "org.freedesktop.Akonadi.Control";
constexpr const char* kWalletName = "org.kde.kwalletd5";

// The size of the key kwalletd takes from the PAM module: PBKDF2-SHA512's output as it keeps it.
constexpr size_t kWalletKeySize = 56;

// A listening Unix socket at `path` with one connection queued that sends nothing: the
// environment kwalletd reads at a PAM login, empty (its own is the session's already). It is
// not closed on exec, so a child inherits it. -1 when it fails.
int environmentSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  path.copy(address.sun_path, path.size());
  const auto* a = reinterpret_cast<const sockaddr*>(&address);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (listening < 0) return -1;
  const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool queued = ::bind(listening, a, sizeof address) == 0 && ::listen(listening, 1) == 0 &&
                      peer >= 0 && ::connect(peer, a, sizeof address) == 0;
  if (peer >= 0) ::close(peer);
  if (queued) return listening;
  ::close(listening);
  return -1;
}

}  // namespace

AkonadiSession::AkonadiSession() : bus_("akonadi-test", {"lists"}) {
  writeFile(root() / "config" / "akonadi" / "akonadiserverrc", "[%General]\nDriver=QSQLITE3\n");
}

AkonadiSession::~AkonadiSession() { stop(); }

std::vector<std::string> AkonadiSession::environment(const std::string& tz) const {
  std::vector<std::string> env = bus_.baseEnvironment();
  env.insert(env.end(), {"AKONADI_DISABLE_AGENT_AUTOSTART=true", "QT_QPA_PLATFORM=offscreen",
                         "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TZ=" + tz});
  return env;
}

bool AkonadiSession::start(std::string& why, bool busOnly) {
  if (!bus_.startBus(why, environment())) return false;
  return busOnly || startServer(why);
}

bool AkonadiSession::startServer(std::string& why) {
  control_ = bus_.spawn({"/usr/bin/akonadi_control"}, environment(), "daemons.log");
  controlIsChild_ = true;
  return bus_.awaitName(kServerName, control_, why);
}

int AkonadiSession::runTool(const std::vector<std::string>& argv, std::string& out) {
  return bus_.runTool(argv, environment(), "tools.log", out);
}

bool AkonadiSession::startWallet(std::string& why) {
  // Default settings written out: an open wallet stays open when its last client leaves, and
  // is handed to any client without asking.
  writeFile(root() / "config" / "kwalletrc",
            "[Wallet]\nEnabled=true\nFirst Use=false\nLeave Open=true\nClose When Idle=false\n"
            "Prompt on Open=false\n");
  // At a login the key is PBKDF2-SHA512 of the password with the wallet's salt; a wallet that
  // does not exist yet is made with whatever key comes, so any 56 bytes serve.
  int key[2];
  if (::pipe(key) != 0) {
    why = "pipe failed";
    return false;
  }
  const std::string bytes(kWalletKeySize, 'k');
  const bool keyWritten =
      ::write(key[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(key[1]);
  const int login = environmentSocket((root() / "runtime" / "kwallet.socket").string());
  if (!keyWritten || login < 0) {
    ::close(key[0]);
    if (login >= 0) ::close(login);
    why = "the wallet's pipe or socket could not be made";
    return false;
  }
  std::vector<std::string> env = environment();
  env.push_back("PAM_KWALLET5_LOGIN=1");
  wallet_ = bus_.spawn(
      {"/usr/bin/kwalletd5", "--pam-login", std::to_string(key[0]), std::to_string(login)}, env,
      "wallet.log");
  ::close(key[0]);
  ::close(login);
  if (!bus_.awaitName(kWalletName, wallet_, why)) return false;
  // kwalletd answers on the bus once it opened the wallet, or failed to.
  GDBusConnection* bus = bus_.connect();
  if (bus == nullptr) {
    why = "no connection to the bus";
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWalletName, "/modules/kwalletd5", "org.kde.KWallet", "isOpen",
      g_variant_new("(s)", "kdewallet"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, nullptr);
  gboolean open = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &open);
    g_variant_unref(reply);
  }
  PrivateBus::disconnect(bus);
  if (!open) why = "kwalletd did not open the wallet: " + readFile(root() / "wallet.log");
  return open;
}

bool AkonadiSession::addDavList(const std::string& name, const std::string& url,
                                const std::string& user, const std::string& password, List& list,
                                std::string& why) {
  std::string out;
  if (runTool({AKONADI_SETUP_PATH, "add-dav", url, user, password, name}, out) != 0) {
    why = "akonadi_setup add-dav failed: " + readFile(root() / "tools.log");
    return false;
  }
  std::istringstream in(out);
  list = List{};
  in >> list.collection >> list.resource;
  if (list.collection.empty() || list.resource.empty()) {
    why = "akonadi_setup said: " + out;
    return false;
  }
  return true;
}

bool AkonadiSession::addList(const std::string& name, const std::string& ics, bool readOnly,
                             List& list, std::string& why) {
  static int serial = 0;
  list.file = root() / "lists" / ("list" + std::to_string(++serial) + ".ics");
  writeFile(list.file, ics);
  std::vector<std::string> argv{AKONADI_SETUP_PATH, "add-ical", list.file.string(), name};
  if (readOnly) argv.push_back("read-only");
  std::string out;
  if (runTool(argv, out) != 0) {
    why = "akonadi_setup add-ical failed: " + readFile(root() / "tools.log");
    return false;
  }
  std::istringstream in(out);
  in >> list.collection >> list.resource;
  if (list.collection.empty() || list.resource.empty()) {
    why = "akonadi_setup said: " + out;
    return false;
  }
  return true;
}

bool AkonadiSession::disable(const std::string& collection, std::string& why) {
  std::string out;
  if (runTool({AKONADI_SETUP_PATH, "disable", collection}, out) == 0) return true;
  why = "akonadi_setup disable failed: " + readFile(root() / "tools.log");
  return false;
}

bool AkonadiSession::sync(const std::string& resource, std::string& why) {
  std::string out;
  if (runTool({AKONADI_SETUP_PATH, "sync", resource}, out) == 0) return true;
  why = "akonadi_setup sync failed: " + readFile(root() / "tools.log");
  return false;
}

bool AkonadiSession::adoptServer() {
  GDBusConnection* bus = bus_.connect();
  if (bus == nullptr) return false;
  // The server is a child of akonadi_control, in its process group; its name may be owned a
  // moment before the control service's.
  guint32 pid = 0;
  for (int i = 0; i < 300 && pid == 0; ++i) {
    for (const char* name : {kServerName, kControlName}) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (reply == nullptr) continue;
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
      break;
    }
    if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  PrivateBus::disconnect(bus);
  const pid_t group = pid != 0 ? ::getpgid(static_cast<pid_t>(pid)) : -1;
  if (group <= 0) return false;
  PrivateBus::remember(group);
  control_ = group;
  controlIsChild_ = false;
  return true;
}

void AkonadiSession::stopServer() {
  if (control_ <= 0) return;
  // The server's own stop first, so it ends its resources and its database cleanly; then its
  // group, whatever the stop left of it (a TERM of the control process alone would leave every
  // resource running).
  ::killpg(control_, SIGCONT);
  std::string out;
  const std::vector<std::string> stop{"/usr/bin/akonadictl", "stop"};
  runTool(stop, out);
  PrivateBus::stopGroup(control_, controlIsChild_);
}

void AkonadiSession::stop() {
  stopServer();
  PrivateBus::stopGroup(wallet_);
  bus_.stopBus();
}

void AkonadiSession::pauseServer(bool paused) { PrivateBus::pauseGroup(control_, paused); }

void AkonadiSession::killServer() {
  PrivateBus::killGroup(control_, controlIsChild_);
  bus_.awaitNamesGone({kServerName, kControlName});
}

}  // namespace reminders::akonadi::testing
