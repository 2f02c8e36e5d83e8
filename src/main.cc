#include "cli/run.h"

int main(int argc, char** argv) {
  auto platform = reminders::makeDefaultPlatform();
  reminders::runHelper(argc, argv, *platform, reminders::kProductionDeadlines);
}
