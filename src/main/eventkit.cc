// The helper on EventKit.
#include "cli/run.h"
#include "store/eventkit/eventkit_store.h"

int main(int argc, char** argv) {
  auto platform = reminders::makeEventKitPlatform();
  reminders::runHelper(argc, argv, *platform, reminders::kProductionDeadlines);
}
