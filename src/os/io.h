// The system calls every layer shares: reads and writes that go on when a signal interrupts
// them, a write of every byte, a whole small file, and random bytes from the kernel.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace reminders::os {

// ::read, called again for as long as it fails with EINTR. Returns what the last call returned
// (the bytes read, 0 at the end, or -1 with errno set).
ssize_t readRetrying(int fd, void* buffer, size_t size);

// Writes all of `bytes` to `fd`, calling ::write again after a short write or EINTR. Returns 0
// when every byte was written, else the errno of the write that failed (EIO for a write that
// wrote nothing without an error).
int writeAll(int fd, std::string_view bytes);

// The content of the regular file at `path` (symbolic links followed), as many bytes as its
// size said when opened, when that is at most `limit`; nothing when it cannot be opened or
// read, is not a regular file, is longer, or ends sooner than its size said.
std::optional<std::string> readWholeFile(const std::string& path, size_t limit);

// Fills `buffer` with `size` random bytes from the kernel's generator (getrandom), waiting for
// it to be seeded, calling again after a short answer or EINTR. Returns 0, or the errno of the
// call that failed.
int fillRandom(void* buffer, size_t size);

}  // namespace reminders::os
