// The content lines of an iCalendar file: unfolding, the name, the parameters and the value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// nameIs and sameName compare names without regard to letter case.
#include "text/ascii.h"

namespace reminders::ical {

// One logical content line. The views stay valid until the reader reads the next line.
struct ContentLine {
  std::string_view name;    // as written; compare with nameIs
  std::string_view params;  // the raw parameters, each starting with ';' (empty when none)
  std::string_view value;   // everything after the colon
  size_t begin = 0;         // offset of the line's first byte in the file
  size_t end = 0;           // offset just past the line ending of its last physical line
  bool crlf = false;        // whether that line ending is CR LF (false: LF, or none at the end)
};

// Reads content lines strictly: a line is NAME *(";" PARAM "=" VALUE *("," VALUE)) ":" VALUE,
// where a name is letters, digits and '-' (a property name may hold '_' too), a parameter value is
// either quoted (no '"' inside) or free of '"', ';', ':' and ','. Physical lines that start with a
// space or a tab continue the line before them; empty lines are skipped; line ends are LF or CR LF;
// a UTF-8 byte order mark at the start is skipped.
class LineReader {
 public:
  explicit LineReader(std::string_view bytes) : LineReader(bytes, ownScratch_) {}
  // The same with the unfolded text of folded lines kept in `scratch`, a buffer the caller
  // keeps from one file to the next (it must outlive the reader and serve one reader at a time).
  LineReader(std::string_view bytes, std::string& scratch);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // Reads the next line into `line`. Returns false at the end of the bytes and when a line is
  // malformed; failed() tells the two apart.
  bool next(ContentLine& line);
  bool failed() const { return failed_; }

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
  std::string ownScratch_;
  std::string& scratch_;  // the unfolded text of a folded line
};

// `text` as a content line: folded after 75 octets (each continuation starting with a space),
// never inside a UTF-8 sequence, each physical line ended by CR LF or by LF.
std::string foldedLine(std::string_view text, bool crlf);

// One change to a file's bytes: the bytes [begin, end) give way to `text` (begin == end inserts).
struct ByteEdit {
  size_t begin = 0, end = 0;
  std::string text;
};

// `bytes` with the edits made. Edits apply in the order of their begin, those with the same
// begin in the order given; edits must not overlap.
std::string applyEdits(std::string_view bytes, std::vector<ByteEdit> edits);

// Whether `text` is a valid name: letters, digits and '-', at least one.
bool isName(std::string_view text);

// The first value of parameter `upperName` in `params` (quotes removed), or nothing. `params`
// must come from a line the reader accepted.
std::optional<std::string_view> paramValue(std::string_view params, std::string_view upperName);

// A TEXT value with its escapes resolved: \n and \N give a line feed, \, \; and \\ the character
// itself; any other backslash stays as written.
std::string unescapeText(std::string_view value);

}  // namespace reminders::ical
