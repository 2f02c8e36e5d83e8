// The floor of KDE's helper's `status`: a Qt program that asks the session bus one question
// (whether Akonadi's server has an owner) and prints the answer, as the helper's `status` does
// without Qt.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool there = QDBusConnection::sessionBus().interface()->isServiceRegistered(
      QStringLiteral("org.freedesktop.Akonadi"));
  std::printf("{\"ok\":true,\"data\":{\"status\":\"%s\"}}\n", there ? "authorized" : "denied");
  return 0;
}
