// Sets up the lists of a test's private Akonadi as KDE's apps set them up, run by the tests'
// session (akonadi_session.h) on its bus:
//   akonadi_setup add-ical FILE NAME [read-only]   an ical file resource over FILE, configured
//                                                  over its D-Bus settings and synchronized;
//                                                  prints "COLLECTION RESOURCE"
//   akonadi_setup add-dav URL USER PASSWORD NAME   a DAV groupware resource over the CalDAV URL
//                                                  (a calendar home), its password in the open
//                                                  wallet, synchronized until its to-do
//                                                  collection came; prints "COLLECTION RESOURCE"
//   akonadi_setup disable COLLECTION               the collection disabled (CollectionModifyJob)
//   akonadi_setup sync RESOURCE                    the resource synchronized again
//   akonadi_setup remove RESOURCE                  the resource removed with its collections
// Exits 0 on success; on failure prints the reason on standard error and exits 1.
#include <Akonadi/AgentInstanceCreateJob>
#include <Akonadi/AgentManager>
#include <Akonadi/Collection>
#include <Akonadi/CollectionFetchJob>
#include <Akonadi/CollectionFetchScope>
#include <Akonadi/CollectionModifyJob>
#include <Akonadi/ResourceSynchronizationJob>
#include <Akonadi/ServerManager>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

namespace Akonadi::Internal {
enum ClientType { User, Agent, Resource };
AKONADICORE_EXPORT void setClientType(ClientType type);
}  // namespace Akonadi::Internal

namespace {

[[noreturn]] void die(const QString& why) {
  std::fprintf(stderr, "akonadi_setup: %s\n", qPrintable(why));
  std::exit(1);
}

void check(KJob* job, const char* what) {
  if (!job->exec()) die(QString::fromLatin1(what) + ": " + job->errorString());
}

QVariant call(const QString& service, const QString& path, const QString& interface,
              const QString& method, const QVariantList& args) {
  QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
  m.setArguments(args);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 20000);
  if (reply.type() == QDBusMessage::ErrorMessage) die(method + ": " + reply.errorMessage());
  return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first();
}

QVariant settingsCall(const QString& service, const QString& method, const QVariantList& args) {
  return call(service, QStringLiteral("/Settings"), QStringLiteral("org.kde.Akonadi.ICal.Settings"),
              method, args);
}

Akonadi::AgentInstance instanceNamed(const QString& id) {
  const Akonadi::AgentInstance instance = Akonadi::AgentManager::self()->instance(id);
  if (!instance.isValid()) die("no resource " + id);
  return instance;
}

// A new instance of the resource type `type`, once its process is on the bus; its service name
// in `service`.
Akonadi::AgentInstance createInstance(const QString& type, QString& service) {
  auto* create = new Akonadi::AgentInstanceCreateJob(type);
  check(create, "creating the resource");
  Akonadi::AgentInstance instance = create->instance();
  service = QStringLiteral("org.freedesktop.Akonadi.Resource.") + instance.identifier();
  if (Akonadi::ServerManager::hasInstanceIdentifier()) {
    service += QLatin1Char('.') + Akonadi::ServerManager::instanceIdentifier();
  }
  QElapsedTimer waited;
  waited.start();
  while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(service)) {
    if (waited.elapsed() > 30000) die("the resource did not come up on the bus");
    QThread::msleep(10);
  }
  return instance;
}

// The resource's collection that holds to-dos (the first when `waitMs` is 0), waiting up to
// `waitMs` for it: a DAV resource makes its collections as its synchronization finds them.
Akonadi::Collection todoCollection(const Akonadi::AgentInstance& instance, int waitMs) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    auto* fetch = new Akonadi::CollectionFetchJob(Akonadi::Collection::root(),
                                                  Akonadi::CollectionFetchJob::Recursive);
    fetch->fetchScope().setResource(instance.identifier());
    fetch->fetchScope().setListFilter(Akonadi::CollectionFetchScope::NoFilter);
    check(fetch, "fetching the collection");
    for (const Akonadi::Collection& c : fetch->collections()) {
      if (waitMs == 0 || c.contentMimeTypes().contains(
                             QStringLiteral("application/x-vnd.akonadi.calendar.todo"))) {
        return c;
      }
    }
    if (waited.elapsed() >= waitMs) die("the resource has no collection of to-dos");
    QThread::msleep(20);
  }
}

int addIcal(const QString& file, const QString& name, bool readOnly) {
  QString service;
  Akonadi::AgentInstance instance =
      createInstance(QStringLiteral("akonadi_ical_resource"), service);
  settingsCall(service, QStringLiteral("setPath"), {file});
  settingsCall(service, QStringLiteral("setReadOnly"), {readOnly});
  settingsCall(service, QStringLiteral("setDisplayName"), {name});
  settingsCall(service, QStringLiteral("save"), {});
  instance.setName(name);
  instance.reconfigure();
  check(new Akonadi::ResourceSynchronizationJob(instance), "synchronizing");
  std::printf("%lld %s\n", static_cast<long long>(todoCollection(instance, 0).id()),
              qPrintable(instance.identifier()));
  return 0;
}

// The DAV resource asks KWallet alone for its password: the entry its own setter
// (Settings::setDefaultPassword, called by its configuration dialog in its process; the D-Bus
// settings have none) writes, "IDENTIFIER,$default$" in the network wallet's Passwords folder.
// It is written here over kwalletd's D-Bus interface, as KWallet's library does, into the wallet
// the tests' kwalletd holds open; the resource would prompt (a dialog no one answers here) when
// the entry is missing.
void storePassword(const QString& identifier, const QString& password) {
  const QString service = QStringLiteral("org.kde.kwalletd5");
  const QString path = QStringLiteral("/modules/kwalletd5");
  const QString wallet = QStringLiteral("org.kde.KWallet");
  const QString app = QStringLiteral("akonadi_setup");
  const QString name = call(service, path, wallet, QStringLiteral("networkWallet"), {}).toString();
  const int handle =
      call(service, path, wallet, QStringLiteral("open"), {name, qlonglong(0), app}).toInt();
  if (handle < 0) die("the wallet " + name + " did not open");
  const QString folder = QStringLiteral("Passwords");
  call(service, path, wallet, QStringLiteral("createFolder"), {handle, folder, app});
  const QString entry = identifier + QStringLiteral(",$default$");
  if (call(service, path, wallet, QStringLiteral("writePassword"),
           {handle, folder, entry, password, app})
          .toInt() != 0) {
    die("the password was not written into the wallet");
  }
}

int addDav(const QString& url, const QString& user, const QString& password, const QString& name) {
  QString service;
  Akonadi::AgentInstance instance =
      createInstance(QStringLiteral("akonadi_davgroupware_resource"), service);
  storePassword(instance.identifier(), password);
  const auto set = [&](const char* method, const QVariant& value) {
    call(service, QStringLiteral("/Settings"),
         QStringLiteral("org.kde.Akonadi.davGroupware.Settings"), QString::fromLatin1(method),
         {value});
  };
  // What the resource's configuration dialog saves: one URL with the default user (whose
  // password is the wallet's "$default$" entry), the settings' version it writes (an older one
  // would be migrated at the next start), no range limit (by default only what falls in the
  // last three months is fetched).
  set("setRemoteUrls", QStringList{QStringLiteral("$default$|CalDav|") + url});
  set("setDefaultUsername", user);
  set("setDisplayName", name);
  set("setLimitSyncRange", false);
  set("setSettingsVersion", 3);
  call(service, QStringLiteral("/Settings"),
       QStringLiteral("org.kde.Akonadi.davGroupware.Settings"), QStringLiteral("save"), {});
  instance.setName(name);
  instance.reconfigure();
  check(new Akonadi::ResourceSynchronizationJob(instance), "synchronizing");
  std::printf("%lld %s\n", static_cast<long long>(todoCollection(instance, 20000).id()),
              qPrintable(instance.identifier()));
  return 0;
}

int disable(qint64 id) {
  Akonadi::Collection c(id);
  c.setEnabled(false);
  check(new Akonadi::CollectionModifyJob(c), "disabling");
  return 0;
}

}  // namespace

// In a build with AddressSanitizer, LeakSanitizer would end the tool with a failure for what
// Qt and Akonadi leave behind at its exit (jobs that delete themselves only in an event loop
// that no longer runs). The tool is a test's set-up, run once: its leaks are no fault.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
  // Without it the client would run Firstrun and make default resources of its own.
  Akonadi::Internal::setClientType(Akonadi::Internal::Agent);
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 4 && args[1] == QLatin1String("add-ical")) {
    return addIcal(args[2], args[3], args.size() >= 5 && args[4] == QLatin1String("read-only"));
  }
  if (args.size() == 6 && args[1] == QLatin1String("add-dav")) {
    return addDav(args[2], args[3], args[4], args[5]);
  }
  if (args.size() == 3 && args[1] == QLatin1String("disable")) return disable(args[2].toLongLong());
  if (args.size() == 3 && args[1] == QLatin1String("sync")) {
    check(new Akonadi::ResourceSynchronizationJob(instanceNamed(args[2])), "synchronizing");
    return 0;
  }
  if (args.size() == 3 && args[1] == QLatin1String("remove")) {
    Akonadi::AgentManager::self()->removeInstance(instanceNamed(args[2]));
    return 0;
  }
  die("usage: akonadi_setup add-ical FILE NAME [read-only] | add-dav URL USER PASSWORD NAME | "
      "disable ID | sync ID | remove ID");
}
