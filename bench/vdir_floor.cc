// The floor of the local store's benchmark: walks ROOT/ACCOUNT/LIST/*.ics and only opens and
// reads every file once, on one thread. Prints the number of files and bytes read.
//   vdir_floor ROOT
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> entries(int dir) {
  std::vector<std::string> names;
  const int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY);
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vdir_floor ROOT\n");
    return 2;
  }
  const int root = ::open(argv[1], O_RDONLY | O_DIRECTORY);
  if (root < 0) return 1;
  long files = 0;
  long bytes = 0;
  std::vector<char> buf(1 << 16);
  for (const std::string& account : entries(root)) {
    const int a = ::openat(root, account.c_str(), O_RDONLY | O_DIRECTORY);
    if (a < 0) continue;
    for (const std::string& list : entries(a)) {
      const int l = ::openat(a, list.c_str(), O_RDONLY | O_DIRECTORY);
      if (l < 0) continue;
      for (const std::string& item : entries(l)) {
        if (!std::string_view(item).ends_with(".ics")) continue;
        const int fd = ::openat(l, item.c_str(), O_RDONLY);
        if (fd < 0) continue;
        for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) bytes += n;
        ::close(fd);
        ++files;
      }
      ::close(l);
    }
    ::close(a);
  }
  std::printf("%ld files, %ld bytes\n", files, bytes);
  return 0;
}
