// The local store's reader and editor, through the store's own seam and the helper's entry:
// the input is an item file. Whatever bytes the reader accepts as a reminder, a close, a
// reopen and a forward each either answer an error and leave the file as it was, or write a
// file the reader accepts again, with the change made, that differs from the old one only in
// the lines a change touches (and a VTIMEZONE it adds). A close of a repeating reminder may also
// write its next occurrence as one new item the reader accepts, open; the closed one then also
// loses its RRULE, RDATE and EXDATE lines and may lose recurrence exceptions. A file the reader
// does not accept is never rewritten. No run leaves a temporary file behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "fuzz/support/forked_run.h"
#include "store/vdir/vdir_store.h"
#include "support/text_files.h"

namespace reminders::fuzz {
namespace {

using reminders::testing::readFile;

constexpr const char16_t* kItemId = u"acct/list/item";
const std::vector<std::string> kTouched = {"STATUS",  "COMPLETED", "PERCENT-COMPLETE", "DUE",
                                           "DTSTART", "TRIGGER",   "LAST-MODIFIED",    "DTSTAMP"};

// The store folder of the run, removed when the fuzzer's process ends (children end with
// _Exit, which runs no destructor).
struct Folder {
  std::string root, list, item;
  ~Folder() {
    ::unlink(item.c_str());
    ::rmdir(list.c_str());
    ::rmdir((root + "/acct").c_str());
    ::rmdir(root.c_str());
  }
};

const Folder& folder() {
  static const Folder f = [] {
    char pattern[] = "/tmp/reminders-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    const std::string root = made;
    ::mkdir((root + "/acct").c_str(), 0700);
    ::mkdir((root + "/acct/list").c_str(), 0700);
    return Folder{root, root + "/acct/list", root + "/acct/list/item.ics"};
  }();
  return f;
}

Platform& platform() {
  static const std::unique_ptr<Platform> p = vdir::makeVdirPlatform({folder().root, {}});
  return *p;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(d);
  return out;
}

// The reminder the store reads from the item file now, or null.
std::shared_ptr<Reminder> lookUp(const std::u16string& id = kItemId) {
  const std::unique_ptr<Store> store = platform().makeStore();
  std::optional<StoreError> error;
  return std::dynamic_pointer_cast<Reminder>(store->calendarItemWithIdentifier(id, error));
}

// A content line with its folds and its line end, as bytes; unfolded without its line end, in
// upper case; its name and its value (after the first colon outside a quoted parameter value)
// in upper case.
struct Line {
  std::string raw;
  std::string upper;
  std::string name;
  std::string value;
};

std::vector<Line> contentLines(const std::string& file) {
  std::vector<Line> out;
  size_t at = 0;
  while (at < file.size()) {
    size_t end = file.find('\n', at);
    end = end == std::string::npos ? file.size() : end + 1;
    const bool fold = !out.empty() && (file[at] == ' ' || file[at] == '\t');
    if (fold) {
      out.back().raw.append(file, at, end - at);
    } else {
      out.push_back({file.substr(at, end - at), {}});
    }
    at = end;
  }
  for (Line& l : out) {
    for (size_t i = 0; i < l.raw.size(); ++i) {
      const char c = l.raw[i];
      // A fold may fall anywhere, inside the name too ("LAST-MODIF" CR LF " IED", "BEGIN:VTO"
      // CR LF " DO").
      if (c == '\r' || c == '\n') {
        const size_t next =
            c == '\r' && i + 1 < l.raw.size() && l.raw[i + 1] == '\n' ? i + 2 : i + 1;
        if (next < l.raw.size() && (l.raw[next] == ' ' || l.raw[next] == '\t')) {
          i = next;
          continue;
        }
        break;
      }
      l.upper.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    }
    l.name = l.upper.substr(0, l.upper.find_first_of(";:"));
    bool quoted = false;
    for (size_t i = l.name.size(); i < l.upper.size(); ++i) {
      if (l.upper[i] == '"') quoted = !quoted;
      if (l.upper[i] == ':' && !quoted) {
        l.value = l.upper.substr(i + 1);
        break;
      }
    }
  }
  return out;
}

// The lines a close that divides a series touches besides.
const std::vector<std::string> kSeriesTouched = {"RRULE", "RDATE", "EXDATE"};

bool isTouched(const Line& l, bool series) {
  for (const auto& n : kTouched) {
    if (l.name == n) return true;
  }
  if (!series) return false;
  for (const auto& n : kSeriesTouched) {
    if (l.name == n) return true;
  }
  return false;
}

// Whether `l` is the BEGIN or END line (`name`) of a component `value`: as the reader takes
// one, whatever parameters it has ("END;X=y:VTODO").
bool isBoundary(const Line& l, const char* name, const char* value) {
  return l.name == name && l.value == value;
}

// The lines no change may touch: those of other names, outside the VTIMEZONEs that `file` has
// and `before` does not; with `series`, outside the VTODOs with a RECURRENCE-ID too.
std::string untouched(const std::string& file, const std::string& before, bool series = false) {
  const std::vector<Line> lines = contentLines(file);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (series && isBoundary(lines[i], "BEGIN", "VTODO")) {
      size_t end = i;
      bool exception = false;
      while (end < lines.size() && !isBoundary(lines[end], "END", "VTODO")) {
        exception = exception || lines[end].name == "RECURRENCE-ID";
        ++end;
      }
      if (exception) {
        i = end;
        continue;
      }
    }
    if (isBoundary(lines[i], "BEGIN", "VTIMEZONE")) {
      size_t end = i;
      std::string block;
      while (end < lines.size()) {
        block += lines[end].raw;
        if (isBoundary(lines[end], "END", "VTIMEZONE")) break;
        ++end;
      }
      if (before.find(block) == std::string::npos) {
        i = end;
        continue;
      }
    }
    if (!isTouched(lines[i], series)) out += lines[i].raw;
  }
  return out;
}

struct Command {
  std::vector<std::string> argv;
  // Whether the reminder read from a file written by the command shows the change.
  bool (*changed)(const Reminder&);
};

const Command kCommands[] = {
    {{"reminders-helper", "close", "--id", "acct/list/item"},
     [](const Reminder& r) { return r.isCompleted(); }},
    {{"reminders-helper", "reopen", "--id", "acct/list/item"},
     [](const Reminder& r) { return !r.isCompleted(); }},
    {{"reminders-helper", "forward", "--id", "acct/list/item", "--due", "2031-05-17"},
     [](const Reminder& r) {
       const auto due = r.dueDateComponents();
       return due && due->year == 2031 && due->month == 5 && due->day == 17;
     }},
};

// The child's run: the payload is the index of the command in kCommands.
void runInChild(std::string_view payload) {
  const Command& c = kCommands[static_cast<unsigned char>(payload[0])];
  std::vector<const char*> raw;
  for (const auto& a : c.argv) raw.push_back(a.c_str());
  raw.push_back(nullptr);
  runHelper(static_cast<int>(c.argv.size()), raw.data(), platform(),
            Deadlines{std::chrono::seconds(5), std::chrono::seconds(5)});
}

// The zone, the folder and the server before anything else: children fork from the server, so
// they must find both ready there.
bool start() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  folder();
  return startForkServer(&runInChild);
}

const bool kServer = start();

void run(size_t index, const std::string& input, bool accepted) {
  const Command& c = kCommands[index];
  writeFile(folder().item, input);
  const ChildResult r = runCounted(std::string(1, static_cast<char>(index)));
  requireOneAnswer(r);
  const std::string after = readFile(folder().item);
  // What the command added beside the item: only a close that succeeded adds one item, the
  // next occurrence of a series; it goes before the next command runs.
  std::vector<std::string> added;
  for (const std::string& name : entries(folder().list)) {
    if (name != "item.ics") added.push_back(name);
  }
  const bool series = !added.empty();
  if (series) {
    require(index == 0 && r.exitStatus == 0 && added.size() == 1 && added[0].size() > 4 &&
                added[0].ends_with(".ics") && added[0][0] != '.',
            "the list folder holds more than the item and a next occurrence after " + c.argv[1], r);
    const std::string name = added[0].substr(0, added[0].size() - 4);
    const std::shared_ptr<Reminder> next =
        lookUp(u"acct/list/" + std::u16string(name.begin(), name.end()));
    const std::string bytes = readFile(folder().list + "/" + added[0]);
    ::unlink((folder().list + "/" + added[0]).c_str());
    require(next != nullptr, "close wrote a next occurrence the reader refuses:\n" + bytes, r);
    require(!next->isCompleted(), "close wrote a completed next occurrence:\n" + bytes, r);
  }
  if (!accepted)
    require(r.exitStatus == 1, c.argv[1] + " of a file the reader refuses succeeded", r);
  if (r.exitStatus != 0) {
    require(after == input, c.argv[1] + " changed the file and answered an error", r);
    return;
  }
  if (after == input) return;
  const std::shared_ptr<Reminder> reread = lookUp();
  require(reread != nullptr, c.argv[1] + " wrote a file the reader refuses:\n" + after, r);
  require(c.changed(*reread), c.argv[1] + " wrote a file without the change:\n" + after, r);
  require(untouched(after, input, series) == untouched(input, input, series),
          c.argv[1] + " changed lines it does not touch:\n" + after, r);
}

}  // namespace
}  // namespace reminders::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace reminders::fuzz;
  const std::string input(reinterpret_cast<const char*>(data), size);
  writeFile(folder().item, input);
  const bool accepted = lookUp() != nullptr;
  for (size_t i = 0; i < std::size(kCommands); ++i) {
    run(i, input, accepted);
    if (!accepted) break;
  }
  return 0;
}
