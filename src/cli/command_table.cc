#include "cli/command_table.h"

#include "commands/access.h"
#include "commands/completed.h"
#include "commands/forward.h"
#include "commands/lists.h"
#include "commands/open.h"
#include "commands/set_completed.h"

namespace reminders {

std::span<const Command> commandTable() {
  // Handlers that need a store are only called with one (runHelper makes it from `needs`).
  static const Command kTable[] = {
      {u"status",
       {},
       CommandNeeds::kNothing,
       [](const CommandContext& c) -> RunEnded { cmdStatus(c.platform); }},
      {u"request",
       {},
       CommandNeeds::kStore,
       [](const CommandContext& c) -> RunEnded {
         cmdRequest(c.platform, *c.store, c.deadlines.accessRequest);
       }},
      {u"lists",
       {},
       CommandNeeds::kAccess,
       [](const CommandContext& c) -> RunEnded { cmdLists(*c.store); }},
      {u"open",
       {u"lists"},
       CommandNeeds::kAccess,
       [](const CommandContext& c) -> RunEnded { cmdOpen(*c.store, c.flags, c.deadlines.fetch); }},
      {u"completed",
       {u"since", u"lists"},
       CommandNeeds::kAccess,
       [](const CommandContext& c) -> RunEnded {
         cmdCompleted(*c.store, c.flags, c.deadlines.fetch);
       }},
      {u"close",
       {u"id"},
       CommandNeeds::kAccess,
       [](const CommandContext& c) -> RunEnded {
         cmdSetCompleted(*c.store, c.flags, ReminderState::kCompleted);
       }},
      {u"reopen",
       {u"id"},
       CommandNeeds::kAccess,
       [](const CommandContext& c) -> RunEnded {
         cmdSetCompleted(*c.store, c.flags, ReminderState::kOpen);
       }},
      {u"forward",
       {u"id", u"due"},
       CommandNeeds::kAccess,
       [](const CommandContext& c) -> RunEnded { cmdForward(*c.store, c.flags); }},
  };
  return kTable;
}

const Command* findCommand(std::u16string_view word) {
  for (const Command& command : commandTable()) {
    if (command.word == word) return &command;
  }
  return nullptr;
}

}  // namespace reminders
