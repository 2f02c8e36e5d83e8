#include "cli/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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

// The least stack limit (RLIMIT_STACK) a run is started under. What the helper needs is far less
// (some 20 KiB for a repeating close, most of it copies of libical's 2.9 KB recurrence rules),
// but it is also the stack of every thread the helper and its libraries start; the margin keeps
// a deeper path than the ones measured from ending by a signal, without an answer.
constexpr rlim_t kMinStackBytes = 256 * 1024;

bool stackTooSmall() {
  rlimit limit{};
  return ::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         limit.rlim_cur < kMinStackBytes;
}

[[noreturn]] void runCommand(int argc, const char* const* argv, Platform& platform,
                             const Deadlines& deadlines) {
  if (argc <= 1 || argv == nullptr) fail("bad-args", u"No command given.");
  const Text word = decodeUtf8(argv[1]).value_or(Text());

  const Command* command = findCommand(word);
  if (command == nullptr) fail("bad-args", u"Unknown command \"" + word + u"\".");
  const FlagMap flags = parseFlags(argc, argv, command->flags);

  std::unique_ptr<Store> store;
  if (command->needs != CommandNeeds::kNothing) {
    store = platform.makeStore();
    // Without a store nothing can be asked or read: no request sent, no list found.
    if (!store) fail("failed", u"Reminders could not be opened.");
  }
  if (command->needs == CommandNeeds::kAccess) requireAccess(platform);
  command->run({platform, store.get(), flags, deadlines});
  // A handler's result type cannot be made, so the call above never returns.
  std::abort();
}

}  // namespace

void runHelper(int argc, const char* const* argv, Platform& platform, const Deadlines& deadlines) {
  // A write beyond the file size limit then fails with EFBIG, which a save reports, instead of
  // ending the helper without an answer.
  std::signal(SIGXFSZ, SIG_IGN);
  // A standard descriptor the host left closed is held by /dev/null, read-only: no file the
  // helper opens can take its number, and an answer to a closed standard output fails to be
  // written (exit status 1) instead of landing in that file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
  // Below it the helper may run out of stack anywhere, a store's file half read or written.
  if (stackTooSmall()) {
    fail("failed", u"The helper needs a stack of at least 256 KiB (ulimit -s) and was given less.");
  }
  try {
    runCommand(argc, argv, platform, deadlines);
  } catch (const std::bad_alloc&) {
    // Whatever the answer held is gone with the stack; standard output holds nothing yet, as
    // nothing allocates once an answer has begun.
    answerOutOfMemory();
  }
}

}  // namespace reminders
