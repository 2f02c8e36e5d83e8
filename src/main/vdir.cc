// The helper on the local iCalendar store.
#include "cli/run.h"
#include "store/vdir/vdir_store.h"

int main(int argc, char** argv) {
  auto platform = reminders::vdir::makeVdirPlatform();
  reminders::runHelper(argc, argv, *platform, reminders::kProductionDeadlines);
}
