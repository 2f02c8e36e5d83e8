// The links between the documents: every relative link of README.md and docs/*.md names a file
// of the checkout, and a link to a heading (`page.md#heading`, `#heading`) names a heading the
// page has, by the anchors a Markdown renderer such as GitHub's makes of them.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/text_files.h"

namespace reminders::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = REMINDERS_SOURCE_DIR;

// The text of a Markdown page without its fenced blocks and code spans, where brackets are no
// links.
std::string proseOf(const std::string& page) {
  std::string out;
  bool fenced = false;
  size_t at = 0;
  while (at < page.size()) {
    const size_t end = std::min(page.find('\n', at), page.size());
    const std::string line = page.substr(at, end - at);
    at = end + 1;
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, 3, "```") == 0) {
      fenced = !fenced;
      continue;
    }
    // A line indented by four spaces is taken as code, an indented block's (a nested list's
    // lines too, where no page puts a link).
    if (fenced || line.starts_with("    ")) continue;
    out += std::regex_replace(line, std::regex("`[^`]*`"), "") + "\n";
  }
  return out;
}

// The anchor of a heading: lower case, letters, digits, '-' and '_' kept, spaces made '-',
// everything else dropped; a second heading of the same text gets "-1", and so on.
std::set<std::string> anchorsOf(const std::string& page) {
  std::set<std::string> out;
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         const std::string prose = proseOf(page);
         for (size_t at = 0; at < prose.size();) {
           const size_t end = prose.find('\n', at);
           lines.push_back(prose.substr(at, end - at));
           at = end + 1;
         }
         return lines;
       }()) {
    if (!line.starts_with("#")) continue;
    const size_t text = line.find_first_not_of('#');
    if (text == std::string::npos || line[text] != ' ') continue;
    std::string anchor;
    for (const char c : line.substr(text + 1)) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (std::isalnum(u)) {
        anchor += static_cast<char>(std::tolower(u));
      } else if (c == ' ' || c == '-') {
        anchor += '-';
      } else if (c == '_') {
        anchor += '_';
      }
    }
    std::string unique = anchor;
    for (int n = 1; out.contains(unique); ++n) unique = anchor + "-" + std::to_string(n);
    out.insert(unique);
  }
  return out;
}

struct Link {
  fs::path page;
  std::string target;
};

// Every inline link `[text](target)` of a page's prose.
std::vector<Link> linksOf(const fs::path& page) {
  std::vector<Link> out;
  const std::string prose = proseOf(readFile(page));
  static const std::regex kLink(R"(\]\(([^()\s]+)\))");
  for (std::sregex_iterator it(prose.begin(), prose.end(), kLink), end; it != end; ++it) {
    out.push_back({page, (*it)[1]});
  }
  return out;
}

std::vector<fs::path> documents() {
  std::vector<fs::path> out{kRoot / "README.md"};
  for (const fs::directory_entry& entry : fs::directory_iterator(kRoot / "docs")) {
    if (entry.path().extension() == ".md") out.push_back(entry.path());
  }
  return out;
}

bool isRelative(const std::string& target) {
  return !std::regex_search(target, std::regex("^[A-Za-z][A-Za-z0-9+.-]*:"));
}

TEST(Links, EveryRelativeLinkNamesAFileAndAHeadingThatExist) {
  size_t checked = 0;
  for (const fs::path& page : documents()) {
    for (const Link& link : linksOf(page)) {
      if (!isRelative(link.target)) continue;
      ++checked;
      const size_t hash = link.target.find('#');
      const std::string file = link.target.substr(0, hash);
      const fs::path named = file.empty() ? page : (page.parent_path() / file).lexically_normal();
      const std::string where = page.filename().string() + ": (" + link.target + ")";
      ASSERT_TRUE(fs::exists(named)) << where << " names no file";
      EXPECT_TRUE(named.lexically_relative(kRoot).begin()->string() != "..")
          << where << " leaves the checkout";
      if (hash == std::string::npos) continue;
      ASSERT_EQ(named.extension(), ".md") << where << ": a heading of a page that is no Markdown";
      EXPECT_TRUE(anchorsOf(readFile(named)).contains(link.target.substr(hash + 1)))
          << where << " names no heading of " << named.filename().string();
    }
  }
  // The README sends its readers to the pages of docs/, so there are links to check.
  EXPECT_GT(checked, documents().size());
}

// The anchors as a renderer makes them, on the forms the pages use.
TEST(Links, AnchorsAreTheRenderersOnes) {
  const std::set<std::string> anchors = anchorsOf(
      "# The local store\n## Quick start\n```\n## not a heading\n```\n"
      "## Installing it\n## Checking the EventKit adapter on Linux\n## Tests, fuzzing\n"
      "## Quick start\n#nospace\n");
  EXPECT_EQ(anchors, (std::set<std::string>{"the-local-store", "quick-start", "installing-it",
                                            "checking-the-eventkit-adapter-on-linux",
                                            "tests-fuzzing", "quick-start-1"}));
}

}  // namespace
}  // namespace reminders::testing
