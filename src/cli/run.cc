#include "cli/run.h"

#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string_view>

#include "answer/answer.h"
#include "cli/command_table.h"
#include "commands/access.h"
#include "flags/flags.h"
#include "text/utf.h"

namespace reminders {
namespace {

// Written without allocating, since there is no memory to build an answer with.
constexpr std::string_view kOutOfMemoryLine =
    "{\"ok\":false,\"code\":\"failed\",\"message\":\"The helper ran out of memory.\"}\n";

[[noreturn]] void runCommand(int argc, const char* const* argv, Platform& platform,
                             const Deadlines& deadlines) {
  if (argc <= 1 || argv == nullptr) fail("bad-args", u"No command given.");
  const Text word = decodeUtf8(argv[1]).value_or(Text());

  const Command* command = findCommand(word);
  if (command == nullptr) fail("bad-args", u"Unknown command \"" + word + u"\".");
  const FlagMap flags = parseFlags(argc, argv, command->flags);

  std::unique_ptr<Store> store;
  if (command->needs != CommandNeeds::kNothing) store = platform.makeStore();
  if (command->needs == CommandNeeds::kAccess) requireAccess(platform);
  command->run({platform, store.get(), flags, deadlines});
  // A handler's result type cannot be made, so the call above never returns.
  std::abort();
}

}  // namespace

void runHelper(int argc, const char* const* argv, Platform& platform, const Deadlines& deadlines) {
  try {
    runCommand(argc, argv, platform, deadlines);
  } catch (const std::bad_alloc&) {
    // Whatever the answer held is gone with the stack; standard output holds nothing yet, as an
    // answer is written whole or not at all.
    (void)!::write(STDOUT_FILENO, kOutOfMemoryLine.data(), kOutOfMemoryLine.size());
    std::_Exit(1);
  }
}

}  // namespace reminders
