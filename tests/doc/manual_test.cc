// The manual page reminders-helper(1) and the README's table of commands, read against the
// helper's own command table and answer codes: the page renders without a warning, names every
// command with exactly its flags and every answer code, and no other; the README's commands are
// the page's; the page's examples answer as printed when run against the built helper; and
// `cmake --install` puts the page where man finds it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "answer/answer.h"
#include "cli/command_table.h"
#include "support/child_run.h"
#include "support/text_files.h"
#include "text/utf.h"

namespace reminders::testing {
namespace {

namespace fs = std::filesystem;
using Words = std::set<std::string>;

std::string utf8(const Text& text) { return encodeUtf8Lossless(text); }

// The program's own words: each command with the flags it allows, and the answer codes.
std::map<std::string, Words> programCommands() {
  std::map<std::string, Words> out;
  for (const Command& command : commandTable()) {
    Words flags;
    for (const Text& flag : command.flags) flags.insert(utf8(flag));
    out.emplace(utf8(command.word), flags);
  }
  return out;
}
Words programFlags() {
  Words out;
  for (const auto& [word, flags] : programCommands()) out.insert(flags.begin(), flags.end());
  return out;
}
Words programCodes() { return Words(kAnswerCodes.begin(), kAnswerCodes.end()); }
template <typename Map>
Words keysOf(const Map& map) {
  Words out;
  for (const auto& [key, value] : map) out.insert(key);
  return out;
}

// A roff text as the reader sees it: font changes dropped, escapes of the characters the page
// uses replaced; with `italicAs`, italic text (a placeholder in an example) replaced by it.
std::string plain(std::string text, const std::optional<std::string>& italicAs = std::nullopt) {
  if (italicAs) text = std::regex_replace(text, std::regex(R"(\\fI.*?\\f[RP])"), *italicAs);
  static const std::vector<std::pair<std::string, std::string>> kEscapes{
      {"\\fB", ""},    {"\\fI", ""},  {"\\fR", ""}, {"\\fP", ""}, {"\\-", "-"},
      {"\\(dq", "\""}, {"\\e", "\\"}, {"\\~", " "}, {"\\&", ""}};
  for (const auto& [escape, character] : kEscapes) {
    for (size_t at = 0; (at = text.find(escape, at)) != std::string::npos;) {
      text.replace(at, escape.size(), character);
      at += character.size();
    }
  }
  return text;
}

// The arguments of a macro line, each unquoted, as plain text and joined by spaces: `.BI "x " y`
// gives "x  y".
std::string macroText(const std::string& line) {
  const size_t space = line.find(' ');
  if (space == std::string::npos) return "";
  std::string args = line.substr(space + 1);
  std::erase(args, '"');
  return plain(args);
}

std::string firstWord(const std::string& text) {
  const size_t from = text.find_first_not_of(' ');
  if (from == std::string::npos) return "";
  return text.substr(from, text.find(' ', from) - from);
}

// The page split into its sections (by .SH), each a list of source lines.
class Page {
 public:
  explicit Page(const std::string& source) {
    std::string section;
    size_t at = 0;
    while (at < source.size()) {
      const size_t end = std::min(source.find('\n', at), source.size());
      const std::string line = source.substr(at, end - at);
      at = end + 1;
      if (line.starts_with(".SH ")) {
        section = line.substr(4);
        std::erase(section, '"');
        order_.push_back(section);
        continue;
      }
      sections_[section].push_back(line);
    }
  }

  const std::vector<std::string>& lines(const std::string& section) const {
    static const std::vector<std::string> kNone;
    const auto found = sections_.find(section);
    return found == sections_.end() ? kNone : found->second;
  }
  const std::vector<std::string>& order() const { return order_; }

  // The first word of each tagged paragraph's tag (the line after .TP) in a section, in order.
  std::vector<std::string> tags(const std::string& section) const {
    std::vector<std::string> out;
    const std::vector<std::string>& all = lines(section);
    for (size_t k = 0; k + 1 < all.size(); ++k) {
      if (all[k] != ".TP") continue;
      const std::string& tag = all[k + 1];
      out.push_back(firstWord(tag.starts_with(".") ? macroText(tag) : plain(tag)));
    }
    return out;
  }

  // The synopsis: each command word with the flags its line names.
  std::map<std::string, Words> synopsis(std::vector<std::string>& order) const {
    std::map<std::string, Words> out;
    static const std::regex kFlag(R"(--([A-Za-z]+))");
    for (const std::string& line : lines("SYNOPSIS")) {
      const std::string text = plain(line);
      if (!text.starts_with("reminders-helper ")) continue;
      const std::string word = firstWord(text.substr(17));
      order.push_back(word);
      Words& flags = out[word];
      for (std::sregex_iterator it(text.begin(), text.end(), kFlag), end; it != end; ++it) {
        flags.insert((*it)[1]);
      }
    }
    return out;
  }

 private:
  std::map<std::string, std::vector<std::string>> sections_;
  std::vector<std::string> order_;
};

const std::string& pageSource() {
  static const std::string source = readFile(REMINDERS_MANUAL_PATH);
  return source;
}

template <typename T>
Words asSet(const std::vector<T>& list) {
  return Words(list.begin(), list.end());
}

// Each word of a list at most once.
void expectNoRepeats(std::vector<std::string> list, const std::string& what) {
  std::sort(list.begin(), list.end());
  EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end()) << what << " repeats a word";
}

TEST(Manual, ManRendersItWithoutAWarning) {
  ASSERT_FALSE(pageSource().empty()) << REMINDERS_MANUAL_PATH;
  // --warnings=w: every warning troff has, macro and register ones included.
  const ChildResult r = runProgram(
      REMINDERS_MAN_PATH, {"--warnings=w", "-E", "UTF-8", "-l", REMINDERS_MANUAL_PATH},
      {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "MANWIDTH=80", "MANPAGER=cat", "PAGER=cat"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.starts_with("REMINDERS-HELPER(1)")) << r.out.substr(0, 200);
  const Page page(pageSource());
  for (const std::string& section : page.order()) {
    EXPECT_NE(r.out.find("\n" + section + "\n"), std::string::npos) << section;
  }
}

TEST(Manual, SynopsisGivesEachCommandExactlyItsFlags) {
  std::vector<std::string> order;
  EXPECT_EQ(Page(pageSource()).synopsis(order), programCommands());
  expectNoRepeats(order, "the synopsis");
}

TEST(Manual, NamesEveryCommandFlagAndCodeOfTheProgramAndNoOther) {
  const Page page(pageSource());
  EXPECT_EQ(asSet(page.tags("COMMANDS")), keysOf(programCommands()));
  expectNoRepeats(page.tags("COMMANDS"), "COMMANDS");
  EXPECT_EQ(asSet(page.tags("FLAGS")), [] {
    Words dashed;
    for (const std::string& flag : programFlags()) dashed.insert("--" + flag);
    return dashed;
  }());
  EXPECT_EQ(asSet(page.tags("ANSWER CODES")), programCodes());
  expectNoRepeats(page.tags("ANSWER CODES"), "ANSWER CODES");
}

// A flag named anywhere in the page, in running text or an example, is one the program has.
TEST(Manual, EveryFlagItMentionsExists) {
  const std::string text = plain(pageSource());
  static const std::regex kFlag(R"((?:^|[^A-Za-z-])--([A-Za-z]+))");
  const Words known = programFlags();
  Words mentioned;
  for (std::sregex_iterator it(text.begin(), text.end(), kFlag), end; it != end; ++it) {
    mentioned.insert((*it)[1]);
  }
  for (const std::string& flag : mentioned) {
    EXPECT_TRUE(known.contains(flag)) << "the page names --" << flag;
  }
}

// The first column of the README's table whose header row is `header`: each word in backticks.
std::vector<std::string> readmeColumn(const std::string& header) {
  const std::string readme = readFile(REMINDERS_README_PATH);
  std::vector<std::string> words;
  size_t at = readme.find("\n" + header + "\n");
  EXPECT_NE(at, std::string::npos) << "the README has no table " << header;
  if (at == std::string::npos) return words;
  at = readme.find('\n', at + 1) + 1;  // the header row
  at = readme.find('\n', at) + 1;      // the separator row
  static const std::regex kWord("`([^`]+)`");
  while (at < readme.size() && readme[at] == '|') {
    const size_t end = readme.find('\n', at);
    const std::string row = readme.substr(at, end - at);
    const std::string first = row.substr(1, row.find('|', 1) - 1);
    for (std::sregex_iterator it(first.begin(), first.end(), kWord), e; it != e; ++it) {
      words.push_back((*it)[1]);
    }
    at = end + 1;
  }
  return words;
}

// The answer codes and their messages are the page's alone; the README lists the commands.
TEST(Manual, TheReadmeListsTheSameCommands) {
  const Page page(pageSource());
  const std::vector<std::string> commands = readmeColumn("| command | does |");
  EXPECT_EQ(asSet(commands), asSet(page.tags("COMMANDS")));
  EXPECT_EQ(asSet(commands), keysOf(programCommands()));
  expectNoRepeats(commands, "the README's command table");
}

// One example: the command line after "$ " and the answer printed below it, its lines joined.
struct Example {
  std::vector<std::string> args;
  std::string answer;
};

// The examples of each no-fill block of EXAMPLES, in order. Italic text in an answer stands for
// a value the run makes (an instant): it is matched as any JSON string content.
std::vector<std::vector<Example>> exampleBlocks() {
  std::vector<std::vector<Example>> blocks;
  bool inBlock = false;
  const Page page(pageSource());
  for (const std::string& line : page.lines("EXAMPLES")) {
    if (line == ".nf") {
      inBlock = true;
      blocks.emplace_back();
    } else if (line == ".fi") {
      inBlock = false;
    } else if (inBlock && line.starts_with("$ ")) {
      Example example;
      std::istringstream words(plain(line.substr(2)));
      std::string word;
      words >> word;
      EXPECT_EQ(word, "reminders-helper") << line;
      while (words >> word) example.args.push_back(word);
      blocks.back().push_back(example);
    } else if (inBlock && !blocks.back().empty()) {
      blocks.back().back().answer += plain(line, "\x01");
    }
  }
  return blocks;
}

std::string asPattern(const std::string& answer) {
  std::string pattern;
  for (const char c : answer) {
    if (c == '\x01') {
      pattern += R"([^"\\]+)";
    } else {
      if (std::string_view(R"(\^$.|?*+()[]{})").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
  }
  return pattern;
}

// The first block runs in an empty home; the second in the store its text describes.
TEST(Manual, ExamplesAnswerAsPrinted) {
  const std::vector<std::vector<Example>> blocks = exampleBlocks();
  ASSERT_EQ(blocks.size(), 2u);
  char pattern[] = "/tmp/reminders-manual-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path home = pattern;
  const std::vector<std::string> env{"HOME=" + home.string(), "TZ=Europe/Berlin", "LANG=C.UTF-8"};
  const auto run = [&](const std::vector<Example>& block) {
    for (const Example& example : block) {
      std::string line;
      for (const std::string& a : example.args) line += " " + a;
      const ChildResult r = runProgram(REMINDERS_HELPER_PATH, example.args, env);
      EXPECT_TRUE(std::regex_match(r.out, std::regex(asPattern(example.answer) + "\n")))
          << "reminders-helper" << line << "\nprinted " << r.out << "the page shows "
          << example.answer;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exitStatus, r.out.starts_with(R"({"ok":true)") ? 0 : 1) << line;
    }
  };
  run(blocks[0]);
  const fs::path list = home / ".local/share/reminders/personal/tasks";
  fs::create_directories(list);
  std::ofstream(list / "rent.ics", std::ios::binary)
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//example//EN\r\nBEGIN:VTODO\r\nUID:rent\r\n"
         "SUMMARY:Pay rent\r\nDUE;TZID=Europe/Berlin:20240310T093000\r\nEND:VTODO\r\n"
         "END:VCALENDAR\r\n";
  run(blocks[1]);
  fs::remove_all(home);
}

// What `cmake --install` puts under a prefix: the helper in bin, the page in share/man/man1,
// where man finds it by name.
TEST(Manual, InstallPutsThePageWhereManFindsIt) {
  char pattern[] = "/tmp/reminders-install-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path prefix = pattern;
  const ChildResult install = runProgram(
      REMINDERS_CMAKE_PATH, {"--install", REMINDERS_BUILD_DIR, "--prefix", prefix.string()},
      {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"});
  EXPECT_EQ(install.exitStatus, 0) << install.out << install.err;
  EXPECT_TRUE(fs::is_regular_file(prefix / "bin/reminders-helper"));
  EXPECT_EQ(readFile(prefix / "share/man/man1/reminders-helper.1"), pageSource());
  const ChildResult found = runProgram(
      REMINDERS_MAN_PATH, {"-w", "reminders-helper"},
      {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "MANPATH=" + (prefix / "share/man").string()});
  EXPECT_EQ(found.out, (prefix / "share/man/man1/reminders-helper.1").string() + "\n");
  fs::remove_all(prefix);
}

}  // namespace
}  // namespace reminders::testing
