#include "os/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace reminders::os {
namespace {

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/reminders-os-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    (void)!std::system(command.c_str());
  }
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(writeAll(fd, content), 0);
    ::close(fd);
    return path;
  }
  std::string dir_;
};

TEST_F(WholeFile, ReadsUpToTheLimitAndNothingElse) {
  struct Case {
    const char* name;
    std::string content;
    size_t limit;
    bool read;
  };
  const Case cases[] = {
      {"empty", "", 0, true},
      {"exactly the limit", std::string(4, 'a'), 4, true},
      {"one byte over", std::string(5, 'a'), 4, false},
      {"large, with a NUL", std::string(100000, 'x') + '\0' + "end", 200000, true},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.content);
    const std::optional<std::string> got = readWholeFile(path, c.limit);
    EXPECT_EQ(got.has_value(), c.read) << c.name;
    if (got && c.read) {
      EXPECT_EQ(*got, c.content) << c.name;
    }
  }
}

TEST_F(WholeFile, RefusesWhatIsNoReadableRegularFile) {
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  for (const std::string& path : {dir_ + "/missing", dir_, dir_ + "/fifo/x"}) {
    EXPECT_FALSE(readWholeFile(path, 1 << 20)) << path;
  }
}

TEST(WriteAll, WritesEveryByteThroughShortWritesAndReportsAClosedReader) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // More than a pipe holds at once is taken by several writes while a reader empties it.
  const std::string bytes(1 << 20, 'z');
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(fds[1]);
    size_t total = 0;
    char buffer[4096];
    for (ssize_t n; (n = readRetrying(fds[0], buffer, sizeof buffer)) > 0;) {
      total += static_cast<size_t>(n);
    }
    std::_Exit(total == (1u << 20) ? 0 : 1);
  }
  ::close(fds[0]);
  EXPECT_EQ(writeAll(fds[1], bytes), 0);
  ::close(fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // With no reader left the write fails with EPIPE (SIGPIPE ignored, as the answer writer does).
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(writeAll(fds[1], "x"), EPIPE);
  std::signal(SIGPIPE, previous);
  ::close(fds[1]);
}

}  // namespace
}  // namespace reminders::os
