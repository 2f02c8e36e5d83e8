// The Qt side of KDE's task store: Akonadi's jobs, run on a Qt thread of the module's own, each
// waited for by its caller with a bound (see akonadi_client.h). Built as a module the helper
// opens with dlopen; it reads nothing into reminders: it hands the payloads over as text.
#include <Akonadi/AgentInstance>
#include <Akonadi/Collection>
#include <Akonadi/CollectionFetchJob>
#include <Akonadi/CollectionFetchScope>
#include <Akonadi/Item>
#include <Akonadi/ItemCreateJob>
#include <Akonadi/ItemDeleteJob>
#include <Akonadi/ItemFetchJob>
#include <Akonadi/ItemFetchScope>
#include <Akonadi/ItemModifyJob>
#include <Akonadi/ServerManager>
#include <Akonadi/Session>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "store/akonadi/akonadi_client.h"

// Akonadi's client type, from its private servermanager_p.h, which is not installed (the
// function is exported). A client of the default type (User) runs "Firstrun" when the server
// comes up, which makes the default resources of a new user once per short-lived process; an
// agent's does not, and skips the agent manager's start-up as well.
namespace Akonadi::Internal {
enum ClientType { User, Agent, Resource };
AKONADICORE_EXPORT void setClientType(ClientType type);
}  // namespace Akonadi::Internal

namespace reminders::akonadi {
namespace {

// Qt and Akonadi log to standard error, which the helper never writes to.
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// What one call shares between its caller and the Qt thread: the job's outcome, written once.
template <class T>
struct Outcome {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  CallStatus status;
  T value{};

  void finish(CallStatus s, T v) {
    std::lock_guard lock(mutex);
    if (finished) return;
    finished = true;
    status = std::move(s);
    value = std::move(v);
    done.notify_all();
  }
};

// The status of an ended job.
CallStatus statusOf(KJob* job, bool notFoundIsEmpty = false) {
  if (job->error() == 0) return {};
  CallStatus s;
  s.code = job->error();
  s.message = job->errorString().toStdString();
  // A session whose connection to the server broke (the server ended) kills its jobs.
  if (job->error() == Akonadi::Job::ConnectionFailed ||
      job->error() == Akonadi::Job::ProtocolVersionMismatch ||
      job->error() == KJob::KilledJobError) {
    s.result = CallResult::kGone;
  } else if (notFoundIsEmpty && job->error() == Akonadi::Job::Unknown) {
    // The server's refusal of a fetch of one id: it has no such collection or item.
    s.result = CallResult::kNotFound;
  } else {
    s.result = CallResult::kError;
  }
  return s;
}

Collection collectionOf(const Akonadi::Collection& c) {
  Collection out;
  out.id = c.id();
  out.name = c.displayName().toStdString();
  out.resource = c.resource().toStdString();
  out.enabled = c.enabled();
  out.holdsTodos = c.contentMimeTypes().contains(QLatin1String(kTodoMimeType));
  out.canChangeItem = (c.rights() & Akonadi::Collection::CanChangeItem) != 0;
  out.canCreateItem = (c.rights() & Akonadi::Collection::CanCreateItem) != 0;
  return out;
}

Item itemOf(const Akonadi::Item& i) {
  Item out;
  out.id = i.id();
  out.collection = i.parentCollection().id();
  out.revision = i.revision();
  out.remoteRevision = i.remoteRevision().toStdString();
  out.mimeType = i.mimeType().toStdString();
  const QByteArray data = i.payloadData();
  out.payload.assign(data.constData(), static_cast<size_t>(data.size()));
  return out;
}

class QtClient final : public Client {
 public:
  explicit QtClient(QCoreApplication* app) : app_(app) {}

  CallStatus todoCollections(std::chrono::milliseconds bound, bool accounts,
                             std::vector<Collection>& out) override {
    return call<std::vector<Collection>>(
        bound, out, [this, accounts](std::shared_ptr<Outcome<std::vector<Collection>>> o) {
          auto* job = new Akonadi::CollectionFetchJob(Akonadi::Collection::root(),
                                                      Akonadi::CollectionFetchJob::Recursive);
          job->fetchScope().setContentMimeTypes({QLatin1String(kTodoMimeType)});
          job->fetchScope().setListFilter(Akonadi::CollectionFetchScope::NoFilter);
          QObject::connect(job, &KJob::result, [this, o, accounts](KJob* j) {
            const CallStatus s = statusOf(j);
            if (!s.ok()) return o->finish(s, {});
            std::vector<Collection> found;
            for (const auto& c : static_cast<Akonadi::CollectionFetchJob*>(j)->collections()) {
              found.push_back(collectionOf(c));
            }
            if (accounts) nameAccounts(found);
            o->finish({}, std::move(found));
          });
        });
  }

  CallStatus collection(int64_t id, std::chrono::milliseconds bound, Collection& out) override {
    std::vector<Collection> found;
    const CallStatus s = call<std::vector<Collection>>(
        bound, found, [id](std::shared_ptr<Outcome<std::vector<Collection>>> o) {
          auto* job = new Akonadi::CollectionFetchJob(Akonadi::Collection(id),
                                                      Akonadi::CollectionFetchJob::Base);
          job->fetchScope().setListFilter(Akonadi::CollectionFetchScope::NoFilter);
          QObject::connect(job, &KJob::result, [o](KJob* j) {
            // The server answers an id it does not have with an error of the job.
            const CallStatus s = statusOf(j, true);
            if (!s.ok()) return o->finish(s, {});
            std::vector<Collection> found;
            for (const auto& c : static_cast<Akonadi::CollectionFetchJob*>(j)->collections()) {
              found.push_back(collectionOf(c));
            }
            o->finish({}, std::move(found));
          });
        });
    if (!s.ok()) return s;
    if (found.empty()) return {CallResult::kNotFound, 0, {}};
    out = std::move(found.front());
    return s;
  }

  CallStatus items(int64_t collection, std::chrono::milliseconds bound,
                   std::vector<Item>& out) override {
    return call<std::vector<Item>>(
        bound, out, [collection](std::shared_ptr<Outcome<std::vector<Item>>> o) {
          auto* job = new Akonadi::ItemFetchJob(Akonadi::Collection(collection));
          job->fetchScope().fetchFullPayload(true);
          job->fetchScope().setAncestorRetrieval(Akonadi::ItemFetchScope::Parent);
          QObject::connect(job, &KJob::result, [o](KJob* j) {
            const CallStatus s = statusOf(j);
            if (!s.ok()) return o->finish(s, {});
            std::vector<Item> found;
            for (const auto& i : static_cast<Akonadi::ItemFetchJob*>(j)->items()) {
              found.push_back(itemOf(i));
            }
            o->finish({}, std::move(found));
          });
        });
  }

  CallStatus item(int64_t id, std::chrono::milliseconds bound, Item& out) override {
    std::vector<Item> found;
    const CallStatus s =
        call<std::vector<Item>>(bound, found, [id](std::shared_ptr<Outcome<std::vector<Item>>> o) {
          auto* job = new Akonadi::ItemFetchJob(Akonadi::Item(id));
          job->fetchScope().fetchFullPayload(true);
          // Without it the parent collection of the item is not known (its id reads -1).
          job->fetchScope().setAncestorRetrieval(Akonadi::ItemFetchScope::Parent);
          QObject::connect(job, &KJob::result, [o](KJob* j) {
            // The server answers an id it does not have with an error of the job.
            const CallStatus s = statusOf(j, true);
            if (!s.ok()) return o->finish(s, {});
            std::vector<Item> found;
            for (const auto& i : static_cast<Akonadi::ItemFetchJob*>(j)->items()) {
              found.push_back(itemOf(i));
            }
            o->finish({}, std::move(found));
          });
        });
    if (!s.ok()) return s;
    if (found.empty()) return {CallResult::kNotFound, 0, {}};
    out = std::move(found.front());
    return s;
  }

  CallStatus modify(int64_t id, int revision, const std::string& mimeType,
                    const std::string& payload, std::chrono::milliseconds bound) override {
    int ignored = 0;
    return call<int>(bound, ignored, [=](std::shared_ptr<Outcome<int>> o) {
      Akonadi::Item item(id);
      item.setRevision(revision);
      item.setMimeType(QString::fromStdString(mimeType));
      item.setPayloadFromData(QByteArray(payload.data(), static_cast<int>(payload.size())));
      auto* job = new Akonadi::ItemModifyJob(item);
      QObject::connect(job, &KJob::result, [o](KJob* j) {
        CallStatus s = statusOf(j);
        // The server refuses a change of an item whose revision moved on since it was read.
        if (!s.ok() && s.result == CallResult::kError &&
            QString::fromStdString(s.message).contains(QLatin1String("revision"),
                                                       Qt::CaseInsensitive)) {
          s.result = CallResult::kConflict;
        }
        o->finish(s, 0);
      });
    });
  }

  CallStatus remove(int64_t id, std::chrono::milliseconds bound) override {
    int ignored = 0;
    return call<int>(bound, ignored, [id](std::shared_ptr<Outcome<int>> o) {
      auto* job = new Akonadi::ItemDeleteJob(Akonadi::Item(id));
      QObject::connect(job, &KJob::result, [o](KJob* j) { o->finish(statusOf(j, true), 0); });
    });
  }

  CallStatus create(int64_t collection, const std::string& mimeType, const std::string& payload,
                    std::chrono::milliseconds bound, int64_t& id) override {
    return call<int64_t>(bound, id, [=](std::shared_ptr<Outcome<int64_t>> o) {
      Akonadi::Item item;
      item.setMimeType(QString::fromStdString(mimeType));
      item.setPayloadFromData(QByteArray(payload.data(), static_cast<int>(payload.size())));
      auto* job = new Akonadi::ItemCreateJob(item, Akonadi::Collection(collection));
      QObject::connect(job, &KJob::result, [o](KJob* j) {
        const CallStatus s = statusOf(j);
        o->finish(s, s.ok() ? static_cast<Akonadi::ItemCreateJob*>(j)->item().id() : -1);
      });
    });
  }

  CallStatus accountName(const std::string& resource, std::chrono::milliseconds bound,
                         std::string& out) override {
    return call<std::string>(bound, out, [resource](std::shared_ptr<Outcome<std::string>> o) {
      o->finish({}, nameOf(resource));
    });
  }

 private:
  // Runs `start` on the Qt thread, which starts a job whose end calls Outcome::finish; waits
  // for that at most `bound`. The outcome is shared, so a job that ends after the caller gave up
  // writes into memory that is still there.
  template <class T, class Start>
  CallStatus call(std::chrono::milliseconds bound, T& out, Start start) {
    auto o = std::make_shared<Outcome<T>>();
    QMetaObject::invokeMethod(
        app_, [o, start] { start(o); }, Qt::QueuedConnection);
    std::unique_lock lock(o->mutex);
    if (!o->done.wait_for(lock, bound, [&] { return o->finished; })) {
      return {CallResult::kTimeout, 0, {}};
    }
    out = std::move(o->value);
    return o->status;
  }

  // The name of a resource, asked of the agent manager over D-Bus; empty when it cannot be had.
  // The call blocks this thread for at most kNameCallMs (an asynchronous call's answer was never
  // handed to this thread's loop); the caller's bound holds for it all the same.
  static std::string nameOf(const std::string& resource) {
    constexpr int kNameCallMs = 5000;
    QDBusMessage m = QDBusMessage::createMethodCall(
        Akonadi::ServerManager::serviceName(Akonadi::ServerManager::Control),
        QStringLiteral("/AgentManager"), QStringLiteral("org.freedesktop.Akonadi.AgentManager"),
        QStringLiteral("agentInstanceName"));
    m << QString::fromStdString(resource);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, kNameCallMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return "";
    return reply.arguments().first().toString().toStdString();
  }

  // Gives each collection its resource's name, each resource asked once.
  static void nameAccounts(std::vector<Collection>& found) {
    std::map<std::string, std::string> names;
    for (Collection& c : found) {
      if (c.resource.empty()) continue;
      auto [name, fresh] = names.emplace(c.resource, std::string());
      if (fresh) name->second = nameOf(c.resource);
      c.account = name->second;
    }
  }

  QCoreApplication* app_ = nullptr;
};

}  // namespace
}  // namespace reminders::akonadi

extern "C" __attribute__((visibility("default"))) void reminders_akonadi_run(
    reminders::akonadi::ClientReady ready, void* context) {
  using namespace reminders::akonadi;
  qInstallMessageHandler(dropMessage);
  Akonadi::Internal::setClientType(Akonadi::Internal::Agent);
  static int argc = 1;
  static char name[] = "reminders-helper-kde";
  static char* argv[] = {name, nullptr};
  // A QCoreApplication needs no display. This thread, which loaded Qt, is Qt's main thread.
  auto* app = new QCoreApplication(argc, argv);
  // Never destroyed: the process ends with _Exit while this loop still runs.
  // KJob holds a QEventLoopLocker while it runs, and the end of the last one would quit the
  // application's loop, which must serve the calls that come after.
  QCoreApplication::setQuitLockEnabled(false);
  ready(new QtClient(app), context);
  for (;;) app->exec();
}
