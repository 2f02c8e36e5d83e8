// The local iCalendar store: a folder of iCalendar files in the vdir layout, the store of
// systems without EventKit.
//
// The root holds accounts (directories), accounts hold lists (directories), lists hold items
// (NAME.ics files). A list is named "ACCOUNT/LIST", an item "ACCOUNT/LIST/NAME". Reading takes
// from each file only what the helper uses (see item_reader.h); saving edits the file's lines in
// place (see item_editor.h), through a temporary file in the same directory that is renamed
// over the old one, with concurrent saves of one list serialized by a lock on its directory. A
// close of one occurrence of a repeating reminder first writes the next occurrence as an item of
// its own (see series_split.h), created without replacing a file already there.
//
// Queries run on a thread of their own, read the files on one thread per available core (at
// most eight) and deliver the reminders ordered by identifier, compared by their UTF-8 bytes
// (that is, by code point); where threads cannot be started, on fewer, down to the caller's.
// Request completions also come on a thread of their own; without one the request is not sent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/store.h"
#include "store/vdir/save.h"

namespace reminders::vdir {

struct VdirOptions {
  // The root directory; absent when the environment names none (then the status is "not
  // determined" and a request cannot grant access).
  std::optional<std::string> root;
  // Called at each step of a save. Tests end the process there to see what a crash leaves.
  std::function<void(SaveStep)> onSaveStep;
};

// The platform of the local store with that root.
std::unique_ptr<Platform> makeVdirPlatform(VdirOptions options);

// The platform of the local store at the root the environment names (see rootFromEnvironment):
// the helper's own.
std::unique_ptr<Platform> makeVdirPlatform();

}  // namespace reminders::vdir
