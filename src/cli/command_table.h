// The command table: every command word the helper serves, the flags it allows, what it needs
// made before it runs, and its handler.
#pragma once

#include <span>
#include <string_view>

#include "flags/flags.h"
#include "store/deadlines.h"
#include "store/store.h"

namespace reminders {

// The result type of a handler. It cannot be made, so no handler can `return` one: each ends the
// run with an answer (`ok` or `fail`), and the compiler warns (-Wreturn-type) about one whose end
// can be reached.
struct RunEnded {
  RunEnded() = delete;
};

// What a command needs before its handler is called, in the order runHelper provides it.
enum class CommandNeeds {
  // Nothing: no store instance is made.
  kNothing,
  // A store instance, without the access gate.
  kStore,
  // A store instance and the access gate passed.
  kAccess,
};

// What a handler is given. `store` is null for a command that needs nothing.
struct CommandContext {
  Platform& platform;
  Store* store;
  const FlagMap& flags;
  const Deadlines& deadlines;
};

struct Command {
  Text word;
  // The flags the command allows (names without "--").
  FlagSet flags;
  CommandNeeds needs;
  RunEnded (*run)(const CommandContext& context);
};

// Every row of the table: the helper's own list of its commands and flags, which the manual page
// and the README are checked against.
std::span<const Command> commandTable();

// The row whose word is `word` (case matters), or null.
const Command* findCommand(std::u16string_view word);

}  // namespace reminders
