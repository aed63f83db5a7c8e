/*
 * Repeats write until the buffer is out, since one call may take only part.
 */
#include "platform/posix/process/write_all.h"

#include <errno.h>
#include <unistd.h>

namespace foxtone {

bool WriteAll(int fd, const void* bytes, std::size_t count) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    const ssize_t n = write(fd, at, count);
    // Nothing was written, so the same range is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace foxtone
