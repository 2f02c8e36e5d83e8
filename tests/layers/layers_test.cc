// The order of the layers of src/, as CMakeLists.txt documents it, held against every include of
// the sources: a file includes only files of its own unit and of the layers below it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/text_files.h"

namespace {

namespace fs = std::filesystem;

// Files by their path below src/ ("ical/zones.h"), with their text.
using Sources = std::map<std::string, std::string>;

// Where a file stands: its layer's place in the order (0 at the bottom) and its unit. Files of
// one unit include each other freely; units on one floor (the backends, the mains) are peers
// and include none of each other.
struct Place {
  size_t floor;
  std::string unit;
};

// The layers from the bottom up, each with the folder of src/ that holds it.
struct Layer {
  const char* name;
  const char* folder;
};
constexpr Layer kLayers[] = {
    {"os", "os"},
    {"text", "text"},
    {"time", "time"},
    {"answer", "answer"},
    {"ical", "ical"},
    {"flags", "flags"},
    {"seam", "store"},  // store/*.h; its subfolders are the backends
    {"gio", "gio"},     // what the backends on GIO share
    {"commands", "commands"},
    {"cli", "cli"},
    {"backend", "store/*"},
    {"main", "main"},
};
constexpr size_t kBackendFloor = 10;
constexpr size_t kMainFloor = 11;

std::optional<Place> placeOf(const std::string& path) {
  const size_t slash = path.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string folder = path.substr(0, slash);
  const std::string rest = path.substr(slash + 1);
  if (folder == "store" && rest.find('/') != std::string::npos) {
    return Place{kBackendFloor, "store/" + rest.substr(0, rest.find('/'))};
  }
  // Each main is a program of its own.
  if (folder == "main") return Place{kMainFloor, path};
  for (size_t floor = 0; floor < kBackendFloor; ++floor) {
    if (folder == kLayers[floor].folder) return Place{floor, kLayers[floor].name};
  }
  return std::nullopt;
}

// Every include of the sources that breaks the order, one sentence each; empty when none does.
// An include in quotes must name a file of src/; one in angle brackets is checked when it does.
std::vector<std::string> backwardIncludes(const Sources& sources) {
  static const std::regex kInclude(R"(^\s*#\s*(?:include|import)\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> faults;
  for (const auto& [path, text] : sources) {
    const std::optional<Place> from = placeOf(path);
    if (!from) {
      faults.push_back("src/" + path + " is in no layer");
      continue;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, kInclude)) continue;
      const std::string included = m[2];
      const std::string says = "src/" + path + " includes \"" + included + "\": ";
      if (!sources.contains(included)) {
        if (m[1] == "\"") faults.push_back(says + "no file of src/");
        continue;
      }
      const std::optional<Place> to = placeOf(included);
      if (!to || to->unit == from->unit || to->floor < from->floor) continue;
      if (to->floor == from->floor) {
        faults.push_back(says + to->unit + " is a peer of " + from->unit);
      } else {
        faults.push_back(says + kLayers[to->floor].name + " is above " + kLayers[from->floor].name);
      }
    }
  }
  return faults;
}

Sources readSources(const fs::path& root) {
  Sources sources;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".h" && ext != ".c" && ext != ".cc" && ext != ".mm")) {
      continue;
    }
    sources[entry.path().lexically_relative(root).string()] =
        reminders::testing::readFile(entry.path());
  }
  return sources;
}

TEST(Layers, EveryIncludeOfTheSourcesReachesDown) {
  const Sources sources = readSources(REMINDERS_SOURCE_DIR "/src");
  // The sources were read: a wrong folder would find no fault in nothing.
  ASSERT_TRUE(sources.contains("cli/run.h"));
  ASSERT_TRUE(sources.contains("store/store.h"));
  const std::vector<std::string> faults = backwardIncludes(sources);
  std::string told;
  for (const std::string& f : faults) told += f + "\n";
  EXPECT_TRUE(faults.empty()) << told;
}

TEST(Layers, AnIncludeAgainstTheOrderIsNamed) {
  struct Case {
    const char* file;
    const char* include;
    const char* fault;  // empty: the include is in order
  };
  const Case kCases[] = {
      {"time/clock.h", "\"os/io.h\"", ""},
      {"time/clock.h", "\"text/ascii.h\"", ""},
      {"time/clock.h", "\"time/instant.h\"", ""},
      {"time/clock.h", "\"answer/answer.h\"", "answer is above time"},
      {"text/ascii.h", "\"time/instant.h\"", "time is above text"},
      {"ical/zones.h", "\"store/types.h\"", "seam is above ical"},
      {"ical/zones.h", "<store/types.h>", "seam is above ical"},
      {"ical/zones.h", "\"answer/answer.h\"", ""},
      {"flags/flags.h", "\"ical/zones.h\"", ""},
      {"store/store.h", "\"commands/open.h\"", "commands is above seam"},
      {"store/types.h", "\"store/store.h\"", ""},
      {"commands/open.h", "\"store/vdir/query.h\"", "backend is above commands"},
      {"store/vdir/query.cc", "\"store/vdir/query.h\"", ""},
      {"store/vdir/query.cc", "\"store/store.h\"", ""},
      {"store/vdir/query.cc", "\"ical/zones.h\"", ""},
      {"store/vdir/query.cc", "\"store/eds/task.h\"", "store/eds is a peer of store/vdir"},
      {"store/vdir/query.cc", "\"main/vdir.cc\"", "main is above backend"},
      {"store/eds/task.h", "\"gio/session_bus.h\"", ""},
      {"gio/session_bus.h", "\"store/types.h\"", ""},
      {"gio/session_bus.h", "\"store/eds/task.h\"", "backend is above gio"},
      {"gio/session_bus.h", "\"commands/open.h\"", "commands is above gio"},
      {"main/vdir.cc", "\"store/vdir/query.h\"", ""},
      {"main/vdir.cc", "\"cli/run.h\"", ""},
      {"main/eds.cc", "\"main/vdir.cc\"", "main/vdir.cc is a peer of main/eds.cc"},
      {"cli/run.h", "\"cli/missing.h\"", "no file of src/"},
      {"cli/run.h", "<unicode/unistr.h>", ""},
      {"cli/run.h", "  #  import \"commands/open.h\"", ""},
      {"os/io.h", "  #  import \"cli/run.h\"", "cli is above os"},
  };
  for (const Case& c : kCases) {
    // Every file a case names exists, the included one empty.
    Sources sources;
    for (const char* path :
         {"os/io.h", "text/ascii.h", "time/instant.h", "answer/answer.h", "ical/zones.h",
          "flags/flags.h", "store/types.h", "store/store.h", "commands/open.h", "cli/run.h",
          "store/vdir/query.h", "store/vdir/query.cc", "store/eds/task.h", "gio/session_bus.h",
          "main/vdir.cc", "main/eds.cc"}) {
      sources[path] = "";
    }
    const std::string line = std::string(c.include).find('#') == std::string::npos
                                 ? std::string("#include ") + c.include
                                 : std::string(c.include);
    sources[c.file] = "// A file.\n" + line + "\n";
    std::vector<std::string> expected;
    if (*c.fault != '\0') {
      std::string name = line.substr(line.find_first_of("<\"") + 1);
      name.pop_back();
      expected.push_back("src/" + std::string(c.file) + " includes \"" + name + "\": " + c.fault);
    }
    EXPECT_EQ(backwardIncludes(sources), expected) << c.file << " with " << line;
  }
}

TEST(Layers, AFileOutsideEveryLayerIsNamed) {
  const Sources sources{{"tools/gen.cc", ""}, {"main.cc", ""}, {"os/io.h", ""}};
  EXPECT_EQ(
      backwardIncludes(sources),
      (std::vector<std::string>{"src/main.cc is in no layer", "src/tools/gen.cc is in no layer"}));
}

}  // namespace
