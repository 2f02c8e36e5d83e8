// Reading one file of the store: only regular files are read, whatever took an item's name
// since the listing, and nothing blocks or fails the read of the rest.
#include "store/vdir/file_read.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "store/vdir/directory.h"
#include "store_fixture.h"

namespace reminders::vdir::testing {
namespace {

namespace fs = std::filesystem;

class ReadTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    dir_ = Fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_.valid());
  }
  Fd dir_;
};

// An item listed as a regular file that is something else when it is read: the listing said
// it was regular (`knownRegular`), and a lookup by name asks without that word.
TEST_F(ReadTest, WhatIsNoRegularFileIsUnusableNotAFailure) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    int error;        // what the read gives
    int listedError;  // what it gives when listed as a regular file (0: read as empty)
  };
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, EINVAL, EINVAL},
      // Without a writer, a FIFO opened without waiting reads as empty.
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, EINVAL, 0},
      {"socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(p.string().size(), sizeof address.sun_path);
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", p.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       EINVAL, EINVAL},
      {"symbolic link", [&](const fs::path& p) { fs::create_symlink(path("target"), p); }, ELOOP,
       ELOOP},
  };
  write("target", "BEGIN:VCALENDAR\n");
  for (const Case& c : cases) {
    for (const bool knownRegular : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (knownRegular ? ", listed as regular" : ""));
      fs::remove_all(path("x.ics"));
      c.make(path("x.ics"));
      FileBuffer buffer;
      const Outcome read = buffer.readAt(dir_.get(), "x.ics", knownRegular, 1024);
      const int error = knownRegular ? c.listedError : c.error;
      EXPECT_EQ(read.errnoValue(), error) << read.message();
      EXPECT_EQ(read.ok(), error == 0);
      if (!read.ok()) {
        EXPECT_TRUE(unusableFile(read));
      }
      EXPECT_EQ(buffer.view(), "");
    }
  }
}

// A FIFO that has a writer would give EAGAIN to a read that does not wait.
TEST_F(ReadTest, AFifoWithAWriterIsUnusableAndDoesNotBlock) {
  ASSERT_EQ(::mkfifo(path("x.ics").c_str(), 0644), 0);
  const Fd reader(::open(path("x.ics").c_str(), O_RDONLY | O_NONBLOCK));
  const Fd writer(::open(path("x.ics").c_str(), O_WRONLY | O_NONBLOCK));
  ASSERT_TRUE(reader.valid() && writer.valid());
  FileBuffer buffer;
  for (const bool knownRegular : {true, false}) {
    const Outcome read = buffer.readAt(dir_.get(), "x.ics", knownRegular, 1024);
    EXPECT_EQ(read.errnoValue(), EINVAL) << knownRegular;
  }
}

TEST_F(ReadTest, ARegularFileIsReadWithItsIdentity) {
  write("x.ics", "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  struct stat st;
  ASSERT_EQ(::stat(path("x.ics").c_str(), &st), 0);
  FileBuffer buffer;
  ASSERT_TRUE(buffer.readAt(dir_.get(), "x.ics", false, 1024).ok());
  EXPECT_EQ(buffer.view(), "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  EXPECT_EQ(buffer.identity(), FileIdentity::of(st));
  // A version renamed over it is another file, with another identity.
  write("y.ics", "BEGIN:VCALENDAR\nEND:VCALENDAR\n");
  fs::rename(path("y.ics"), path("x.ics"));
  std::string again;
  FileIdentity identity;
  ASSERT_TRUE(readFileAt(dir_.get(), "x.ics", 1024, again, &identity).ok());
  EXPECT_EQ(again, buffer.view());
  EXPECT_FALSE(identity == buffer.identity());
}

}  // namespace
}  // namespace reminders::vdir::testing
