// The local store's reader and editor, through the store's own seam and the helper's entry:
// the input is an item file. Whatever bytes the reader accepts as a reminder, a close, a
// reopen and a forward each either answer an error and leave the file as it was, or write a
// file the reader accepts again, with the change made, that differs from the old one only in
// the lines a change touches (and a VTIMEZONE it adds). A file the reader does not accept is
// never rewritten. No run leaves a temporary file behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "fuzz/support/forked_run.h"
#include "store/vdir/vdir_store.h"

namespace reminders::fuzz {
namespace {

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

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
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
std::shared_ptr<Reminder> lookUp() {
  const std::unique_ptr<Store> store = platform().makeStore();
  return std::dynamic_pointer_cast<Reminder>(store->calendarItemWithIdentifier(kItemId));
}

// A content line with its folds and its line end, as bytes, and its name in upper case.
struct Line {
  std::string raw;
  std::string name;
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
    for (const char c : l.raw) {
      if (c == ';' || c == ':' || c == '\r' || c == '\n') break;
      l.name.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    }
  }
  return out;
}

bool isTouched(const Line& l) {
  for (const auto& n : kTouched) {
    if (l.name == n) return true;
  }
  return false;
}

bool startsBlock(const Line& l, const char* value) {
  std::string upper;
  for (const char c : l.raw) {
    if (c == '\r' || c == '\n') break;
    upper.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  }
  return upper == value;
}

// The lines no change may touch: those of other names, outside the VTIMEZONEs that `file` has
// and `before` does not.
std::string untouched(const std::string& file, const std::string& before) {
  const std::vector<Line> lines = contentLines(file);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (startsBlock(lines[i], "BEGIN:VTIMEZONE")) {
      size_t end = i;
      std::string block;
      while (end < lines.size()) {
        block += lines[end].raw;
        if (startsBlock(lines[end], "END:VTIMEZONE")) break;
        ++end;
      }
      if (before.find(block) == std::string::npos) {
        i = end;
        continue;
      }
    }
    if (!isTouched(lines[i])) out += lines[i].raw;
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
  require(entries(folder().list) == std::vector<std::string>{"item.ics"},
          "the list folder holds more than the item after " + c.argv[1], r);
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
  require(untouched(after, input) == untouched(input, input),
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
