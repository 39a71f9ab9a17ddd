// POSIX only: writing a whole buffer to a file descriptor, shared by the platform and the
// console.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace fwu {

// Writes all of `data` to `fd`, retrying after interruptions and short writes; false when
// the descriptor refuses (or takes nothing).
inline bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace fwu
