// The floors of the local store's benchmark.
//   vdir_floor ROOT [THREADS]
// walks ROOT/ACCOUNT/LIST/*.ics and only opens and reads every file once: the directories are
// listed on the main thread, then THREADS threads (1 by default) read the files. Prints the
// number of files and bytes read. Each reading thread has a descriptor table of its own, and
// with more than one each runs on a core of its own among those the process may use (thread i
// on the i-th of them), so that the floor is the most those cores can do.
//   vdir_floor --list DIR [THREADS]
// the same for the files DIR/*.ics of one list.
//   vdir_floor --first ROOT
// the floor of showing the lists: for each ROOT/ACCOUNT/LIST, reads the list's entries 4 KB at a
// time until the first NAME.ics and reads that file.
//   vdir_floor --write DIR FILE
// the floor of a save: reads DIR/FILE, writes its bytes to a temporary file in DIR, flushes it,
// renames it over DIR/.floor-target (a name no reader takes for an item) and flushes DIR.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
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

struct File {
  int dir;
  std::string name;
};

long readAll(int dir, const char* name, std::vector<char>& buf) {
  const int fd = ::openat(dir, name, O_RDONLY);
  if (fd < 0) return -1;
  long bytes = 0;
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) bytes += n;
  ::close(fd);
  return bytes;
}

// Pins the calling thread to the `index`-th core of the process's cores (counting round).
void pinToCore(int index) {
  cpu_set_t mine;
  if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return;
  const int count = CPU_COUNT(&mine);
  int seen = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &mine) || seen++ != index % count) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
    return;
  }
}

// Each list's entries until the first item, 4 KB of them at a time, and that item read.
int firstFloor(const char* rootPath) {
  const int root = ::open(rootPath, O_RDONLY | O_DIRECTORY);
  if (root < 0) return 1;
  std::vector<char> buf(1 << 16);
  alignas(8) char entries4k[4096];
  int lists = 0;
  long bytes = 0;
  for (const std::string& account : entries(root)) {
    const int a = ::openat(root, account.c_str(), O_RDONLY | O_DIRECTORY);
    if (a < 0) continue;
    for (const std::string& list : entries(a)) {
      const int l = ::openat(a, list.c_str(), O_RDONLY | O_DIRECTORY);
      if (l < 0) continue;
      ++lists;
      bool found = false;
      for (long n; !found && (n = ::syscall(SYS_getdents64, l, entries4k, sizeof entries4k)) > 0;) {
        for (long at = 0; at < n && !found;) {
          const auto* e = reinterpret_cast<const struct dirent64*>(entries4k + at);
          at += e->d_reclen;
          if (e->d_type == DT_REG && std::string_view(e->d_name).ends_with(".ics")) {
            bytes += std::max(0L, readAll(l, e->d_name, buf));
            found = true;
          }
        }
      }
      ::close(l);
    }
    ::close(a);
  }
  std::printf("%d lists, %ld bytes\n", lists, bytes);
  return 0;
}

int writeFloor(const char* dirPath, const char* file) {
  const int dir = ::open(dirPath, O_RDONLY | O_DIRECTORY);
  if (dir < 0) return 1;
  std::vector<char> buf(1 << 16);
  const int in = ::openat(dir, file, O_RDONLY);
  if (in < 0) return 1;
  const ssize_t n = ::read(in, buf.data(), buf.size());
  ::close(in);
  if (n < 0) return 1;
  const int out = ::openat(dir, ".floor-temporary", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || ::write(out, buf.data(), n) != n || ::fsync(out) != 0 || ::close(out) != 0) {
    return 1;
  }
  if (::renameat(dir, ".floor-temporary", dir, ".floor-target") != 0) return 1;
  return ::fsync(dir) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--write") == 0) return writeFloor(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "--first") == 0) return firstFloor(argv[2]);
  const bool oneList = argc >= 2 && std::strcmp(argv[1], "--list") == 0;
  const int at = oneList ? 2 : 1;
  if (argc != at + 1 && argc != at + 2) {
    std::fprintf(stderr,
                 "usage: vdir_floor [--list] ROOT [THREADS] | vdir_floor --first ROOT | "
                 "vdir_floor --write DIR FILE\n");
    return 2;
  }
  const int threads = argc == at + 2 ? std::max(1, std::atoi(argv[at + 1])) : 1;
  const int root = ::open(argv[at], O_RDONLY | O_DIRECTORY);
  if (root < 0) return 1;
  std::vector<File> files;
  auto addList = [&](int l) {
    for (std::string& item : entries(l)) {
      if (std::string_view(item).ends_with(".ics")) files.push_back({l, std::move(item)});
    }
  };
  if (oneList) {
    addList(root);
  } else {
    for (const std::string& account : entries(root)) {
      const int a = ::openat(root, account.c_str(), O_RDONLY | O_DIRECTORY);
      if (a < 0) continue;
      for (const std::string& list : entries(a)) {
        const int l = ::openat(a, list.c_str(), O_RDONLY | O_DIRECTORY);
        if (l >= 0) addList(l);
      }
    }
  }
  std::atomic<size_t> next{0};
  std::atomic<long> total{0};
  auto reader = [&](int index) {
    if (threads > 1) pinToCore(index);
    // A descriptor table of its own, as the helper's readers have: opens and closes on two
    // threads of one table contend for its lock.
    ::unshare(CLONE_FILES);
    std::vector<char> buf(1 << 16);
    long bytes = 0;
    for (size_t i; (i = next.fetch_add(64)) < files.size();) {
      for (size_t j = i; j < std::min(i + 64, files.size()); ++j) {
        bytes += std::max(0L, readAll(files[j].dir, files[j].name.c_str(), buf));
      }
    }
    total += bytes;
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(reader, t);
  reader(0);
  for (std::thread& t : pool) t.join();
  std::printf("%zu files, %ld bytes\n", files.size(), total.load());
  return 0;
}
