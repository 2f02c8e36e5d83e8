// The floor of KDE's helper's read commands: a minimal Akonadi client making the same calls (an
// agent-type client; the to-do collections fetched, then each list's items with their full
// payload and parent collection, all lists at once) and printing how many payloads it got whose
// text says they are open or completed. It reads no payload beyond that search.
//   akonadi_floor open COLLECTION...
//   akonadi_floor completed COLLECTION...
#include <Akonadi/Collection>
#include <Akonadi/CollectionFetchJob>
#include <Akonadi/CollectionFetchScope>
#include <Akonadi/Item>
#include <Akonadi/ItemFetchJob>
#include <Akonadi/ItemFetchScope>
#include <QCoreApplication>
#include <cstdio>

namespace Akonadi::Internal {
enum ClientType { User, Agent, Resource };
AKONADICORE_EXPORT void setClientType(ClientType type);
}  // namespace Akonadi::Internal

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(quiet);
  Akonadi::Internal::setClientType(Akonadi::Internal::Agent);
  QCoreApplication app(argc, argv);
  QCoreApplication::setQuitLockEnabled(false);
  const QStringList args = app.arguments();
  if (args.size() < 3) return 2;
  const bool completed = args[1] == QLatin1String("completed");
  int pending = static_cast<int>(args.size()) - 2, found = 0, failed = 0;
  // The lists the helper is given are looked up among the to-do collections first.
  auto* lists = new Akonadi::CollectionFetchJob(Akonadi::Collection::root(),
                                                Akonadi::CollectionFetchJob::Recursive);
  lists->fetchScope().setContentMimeTypes(
      {QStringLiteral("application/x-vnd.akonadi.calendar.todo")});
  if (!lists->exec()) return 1;
  for (int i = 2; i < args.size(); ++i) {
    auto* job = new Akonadi::ItemFetchJob(Akonadi::Collection(args[i].toLongLong()));
    job->fetchScope().fetchFullPayload(true);
    job->fetchScope().setAncestorRetrieval(Akonadi::ItemFetchScope::Parent);
    QObject::connect(job, &KJob::result, [&](KJob* j) {
      if (j->error() != 0) ++failed;
      for (const auto& item : static_cast<Akonadi::ItemFetchJob*>(j)->items()) {
        const bool done = item.payloadData().contains("STATUS:COMPLETED");
        if (done == completed) ++found;
      }
      if (--pending == 0) app.quit();
    });
  }
  app.exec();
  std::printf("%d\n", found);
  return failed == 0 ? 0 : 1;
}
