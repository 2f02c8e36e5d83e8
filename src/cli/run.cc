#include "cli/run.h"

#include "answer/answer.h"
#include "cli/flags.h"
#include "commands/completed.h"
#include "commands/forward.h"
#include "commands/lists.h"
#include "commands/open.h"
#include "commands/set_completed.h"
#include "store/access.h"
#include "text/utf.h"

namespace reminders {

void runHelper(int argc, const char* const* argv, Platform& platform, const Deadlines& deadlines) {
  if (argc <= 1 || argv == nullptr) fail("bad-args", u"No command given.");
  const Text word = decodeUtf8(argv[1]).value_or(Text());

  if (word == u"status") {
    parseFlags(argc, argv, {});
    cmdStatus(platform);
  }

  const auto& table = commandFlags();
  const auto entry = table.find(word);
  if (entry == table.end()) fail("bad-args", u"Unknown command \"" + word + u"\".");
  const FlagMap flags = parseFlags(argc, argv, entry->second);

  const std::unique_ptr<Store> store = platform.makeStore();
  if (word == u"request") cmdRequest(platform, *store, deadlines.accessRequest);

  requireAccess(platform);
  if (word == u"lists") cmdLists(*store);
  if (word == u"open") cmdOpen(*store, flags, deadlines.fetch);
  if (word == u"completed") cmdCompleted(*store, flags, deadlines.fetch);
  if (word == u"close") cmdSetCompleted(*store, flags, true);
  if (word == u"reopen") cmdSetCompleted(*store, flags, false);
  if (word == u"forward") cmdForward(*store, flags);
  fail("failed", u"The command was not handled.");
}

}  // namespace reminders
