#include "store/vdir/layout.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "text/utf.h"
#include "text/white_space.h"

namespace reminders::vdir {
namespace {

constexpr std::string_view kItemSuffix = ".ics";
constexpr size_t kMaxDisplayName = 64 * 1024;
constexpr std::string_view kTemporaryPrefix = ".reminders-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// Whether a name is one temporaryName makes: the prefix, digits, '-', digits, the suffix.
bool isTemporaryName(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i != dash && (name[i] < '0' || name[i] > '9')) return false;
  }
  return true;
}

// Names are checked by the hundred thousand; most are ASCII and need no decoding.
bool validUtf8(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return decodeUtf8(s).has_value();
  }
  return true;
}

// Calls `f(name, type)` for each entry of `dir` but "." and "..", with type DT_UNKNOWN resolved
// by lstat.
template <class F>
void forEachEntry(int dir, F f) {
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    ::close(copy);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    f(name, type);
  }
  ::closedir(d);
}

std::string_view stripped(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool validPart(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.find('\0') == std::string_view::npos;
}

std::optional<std::vector<std::string>> parts(const Text& identifier, size_t count) {
  const auto bytes = encodeUtf8(identifier);
  if (!bytes) return std::nullopt;
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t slash = bytes->find('/', at);
    out.push_back(bytes->substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (!validPart(out.back()) || out.size() > count) return std::nullopt;
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  if (out.size() != count || out[0].front() == '.') return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> rootFromEnvironment(const char* xdgDataHome, const char* home) {
  if (xdgDataHome != nullptr && xdgDataHome[0] == '/')
    return std::string(xdgDataHome) + "/reminders";
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/reminders";
  return std::nullopt;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd openRoot(const std::string& root) {
  return Fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd openDirectoryAt(int parent, const std::string& name) {
  if (parent < 0) return Fd();
  return Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> directoriesIn(int dir, bool skipHidden) {
  std::vector<std::string> names;
  forEachEntry(dir, [&](std::string_view name, unsigned char type) {
    if (type != DT_DIR || (skipHidden && name.front() == '.') || !validUtf8(name)) return;
    names.emplace_back(name);
  });
  std::sort(names.begin(), names.end());
  return names;
}

void NameList::add(std::string_view name) {
  bytes_.append(name);
  ends_.push_back(static_cast<uint32_t>(bytes_.size()));
}

void NameList::sort() {
  std::vector<uint32_t> order(size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return (*this)[a] < (*this)[b]; });
  NameList sorted;
  sorted.bytes_.reserve(bytes_.size());
  sorted.ends_.reserve(ends_.size());
  for (const uint32_t i : order) sorted.add((*this)[i]);
  *this = std::move(sorted);
}

void forEachItemName(int dir, const std::function<void(std::string_view)>& f) {
  forEachEntry(dir, [&](std::string_view name, unsigned char type) {
    if (type != DT_REG || name.size() <= kItemSuffix.size() || !name.ends_with(kItemSuffix)) {
      return;
    }
    const std::string_view stem = name.substr(0, name.size() - kItemSuffix.size());
    // "..ics" and "...ics" would have identifiers that name nothing.
    if (stem == "." || stem == "..") return;
    if (validUtf8(stem)) f(stem);
  });
}

NameList itemsIn(int dir) {
  NameList names;
  forEachItemName(dir, [&](std::string_view stem) { names.add(stem); });
  names.sort();
  return names;
}

int FileBuffer::readAt(int dir, const char* name, bool knownRegular) {
  size_ = 0;
  // O_NONBLOCK: opening a FIFO planted in the store must not hang the run.
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  size_t expected = 0;
  if (!knownRegular) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return EINVAL;
    }
    expected = static_cast<size_t>(st.st_size);
  }
  for (;;) {
    const size_t want = expected > size_ ? expected - size_ + 1 : 1;
    if (capacity_ - size_ < want) {
      const size_t grown = std::max({capacity_ * 2, expected + 1, size_t{16384}});
      auto bigger = std::make_unique<char[]>(grown);
      std::copy(data_.get(), data_.get() + size_, bigger.get());
      data_ = std::move(bigger);
      capacity_ = grown;
    }
    const ssize_t n = ::read(fd, data_.get() + size_, capacity_ - size_);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      size_ = 0;
      return error;
    }
    size_ += static_cast<size_t>(n);
    if (n == 0) break;
    // A short read of a regular file is its end. A file whose bytes stop inside a line is read
    // on until the end is confirmed, in case a file system hands out less than was asked.
    if (size_ < capacity_ && size_ > 0 && data_[size_ - 1] == '\n') break;
  }
  ::close(fd);
  return 0;
}

void FileBuffer::trim() {
  if (capacity_ > (1u << 20)) {
    data_.reset();
    capacity_ = 0;
    size_ = 0;
  }
}

std::string temporaryName(long pid, unsigned serial) {
  return std::string(kTemporaryPrefix) + std::to_string(pid) + "-" + std::to_string(serial) +
         std::string(kTemporarySuffix);
}

void removeTemporaryFiles(int dir) {
  std::vector<std::string> leftovers;
  forEachEntry(dir, [&](std::string_view name, unsigned char type) {
    if (type == DT_REG && isTemporaryName(name)) leftovers.emplace_back(name);
  });
  for (const std::string& name : leftovers) ::unlinkat(dir, name.c_str(), 0);
}

std::string titleOf(int dir, const std::string& name) {
  std::string content;
  if (readFileAt(dir, "displayname", content) != 0 || content.size() > kMaxDisplayName) return name;
  const std::string_view ascii = stripped(content);
  if (ascii.empty()) return name;
  const std::optional<Text> text = decodeUtf8(ascii);
  if (!text) return name;
  // Line ends and the space separators (no-break and ideographic spaces among them) around it.
  const auto blank = [](char16_t u) { return u == u'\n' || u == u'\r' || isWhiteSpace(u); };
  size_t begin = 0, end = text->size();
  while (begin < end && blank((*text)[begin])) ++begin;
  while (end > begin && blank((*text)[end - 1])) --end;
  if (begin == end) return name;
  return *encodeUtf8(text->substr(begin, end - begin));
}

int readFileAt(int dir, const char* name, std::string& out) {
  FileBuffer buffer;
  const int error = buffer.readAt(dir, name, /*knownRegular=*/false);
  out.assign(error == 0 ? buffer.view() : std::string_view());
  return error;
}

std::optional<ListPath> listPath(const Text& identifier) {
  auto p = parts(identifier, 2);
  if (!p) return std::nullopt;
  return ListPath{std::move((*p)[0]), std::move((*p)[1])};
}

std::optional<ItemPath> itemPath(const Text& identifier) {
  auto p = parts(identifier, 3);
  if (!p) return std::nullopt;
  return ItemPath{std::move((*p)[0]), std::move((*p)[1]), std::move((*p)[2])};
}

}  // namespace reminders::vdir
