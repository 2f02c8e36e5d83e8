// Whole text files, and the blocks of the documents that tests run as they stand.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace reminders::testing {

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `content` as the file's bytes, making the folders above it first.
inline void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The body of the first fenced block opened by "```" + `language` after the line holding
// `marker` (an HTML comment in a document, so the reader does not see it), without its fences;
// nothing when there is no such marker or block.
inline std::optional<std::string> markedBlock(const std::string& text, const std::string& marker,
                                              const std::string& language) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::string fence = "```" + language + "\n";
  const size_t open = text.find(fence, at);
  if (open == std::string::npos) return std::nullopt;
  const size_t from = open + fence.size();
  const size_t to = text.find("```", from);
  if (to == std::string::npos) return std::nullopt;
  return text.substr(from, to - from);
}

}  // namespace reminders::testing
