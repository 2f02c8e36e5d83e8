// The helper on KDE's task store (Akonadi).
#include "cli/run.h"
#include "store/akonadi/akonadi_store.h"

int main(int argc, char** argv) {
  auto platform = reminders::akonadi::makeAkonadiPlatform();
  reminders::runHelper(argc, argv, *platform, reminders::kProductionDeadlines);
}
