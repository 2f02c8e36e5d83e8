// Sets up the lists of a test's private Akonadi as KDE's apps set them up, run by the tests'
// session (akonadi_session.h) on its bus:
//   akonadi_setup add-ical FILE NAME [read-only]   an ical file resource over FILE, configured
//                                                  over its D-Bus settings and synchronized;
//                                                  prints "COLLECTION RESOURCE"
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

QVariant settingsCall(const QString& service, const QString& method, const QVariantList& args) {
  QDBusMessage m =
      QDBusMessage::createMethodCall(service, QStringLiteral("/Settings"),
                                     QStringLiteral("org.kde.Akonadi.ICal.Settings"), method);
  m.setArguments(args);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 20000);
  if (reply.type() == QDBusMessage::ErrorMessage) die(method + ": " + reply.errorMessage());
  return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first();
}

Akonadi::AgentInstance instanceNamed(const QString& id) {
  const Akonadi::AgentInstance instance = Akonadi::AgentManager::self()->instance(id);
  if (!instance.isValid()) die("no resource " + id);
  return instance;
}

int addIcal(const QString& file, const QString& name, bool readOnly) {
  auto* create = new Akonadi::AgentInstanceCreateJob(QStringLiteral("akonadi_ical_resource"));
  check(create, "creating the resource");
  Akonadi::AgentInstance instance = create->instance();
  QString service = QStringLiteral("org.freedesktop.Akonadi.Resource.") + instance.identifier();
  if (Akonadi::ServerManager::hasInstanceIdentifier()) {
    service += QLatin1Char('.') + Akonadi::ServerManager::instanceIdentifier();
  }
  QElapsedTimer waited;
  waited.start();
  while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(service)) {
    if (waited.elapsed() > 30000) die("the resource did not come up on the bus");
    QThread::msleep(10);
  }
  settingsCall(service, QStringLiteral("setPath"), {file});
  settingsCall(service, QStringLiteral("setReadOnly"), {readOnly});
  settingsCall(service, QStringLiteral("setDisplayName"), {name});
  settingsCall(service, QStringLiteral("save"), {});
  instance.setName(name);
  instance.reconfigure();
  check(new Akonadi::ResourceSynchronizationJob(instance), "synchronizing");
  auto* fetch = new Akonadi::CollectionFetchJob(Akonadi::Collection::root(),
                                                Akonadi::CollectionFetchJob::Recursive);
  fetch->fetchScope().setResource(instance.identifier());
  fetch->fetchScope().setListFilter(Akonadi::CollectionFetchScope::NoFilter);
  check(fetch, "fetching the collection");
  if (fetch->collections().isEmpty()) die("the resource has no collection");
  std::printf("%lld %s\n", static_cast<long long>(fetch->collections().first().id()),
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

int main(int argc, char** argv) {
  // Without it the client would run Firstrun and make default resources of its own.
  Akonadi::Internal::setClientType(Akonadi::Internal::Agent);
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() >= 4 && args[1] == QLatin1String("add-ical")) {
    return addIcal(args[2], args[3], args.size() >= 5 && args[4] == QLatin1String("read-only"));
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
  die("usage: akonadi_setup add-ical FILE NAME [read-only] | disable ID | sync ID | remove ID");
}
