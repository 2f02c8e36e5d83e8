// `lists`: every reminder list, by account and then by title.
#pragma once

#include "store/store.h"

namespace reminders {

// Answers with one record {"id", "name", "account", "readOnly"} per reminder list, sorted by the
// account's title and then the list's title in the current locale's order, letter case ignored.
// Missing texts are "" and sort first; "readOnly" is the integer 1 for a list whose contents may
// not be changed, else 0. Always a success answer.
[[noreturn]] void cmdLists(Store& store);

}  // namespace reminders
