// The helper on the Linux desktop's task store (evolution-data-server).
#include "cli/run.h"
#include "store/eds/eds_store.h"

int main(int argc, char** argv) {
  auto platform = reminders::eds::makeEdsPlatform();
  reminders::runHelper(argc, argv, *platform, reminders::kProductionDeadlines);
}
