/*
 * Each pass replaces the caller's path with its link's target until lstat finds no link, so after
 * an error it may hold a halfway path.
 */
#include "platform/posix/files/symlinks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/path_names.h"

namespace foxtone {
namespace {
constexpr int kMaxSymlinkHops = 40;  // the kernel's own limit
}

int ResolveSymlinks(std::string& path) {
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(status.st_mode)) return 0;

    // readlink cuts silently, so only a result shorter than the buffer is surely whole: a 100-byte
    // target gets 101 bytes.
    std::string target(static_cast<std::size_t>(std::max<off_t>(status.st_size, 64)) + 1, '\0');
    for (;;) {
      const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      if (length < 0) return errno;
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        break;
      }
      target.resize(target.size() * 2);  // the link changed under us and grew
    }
    // A relative target counts from the link's own directory: "../f" in "a/link" gives "a/../f".
    path = target.starts_with('/') ? target : DirectoryOf(path) + "/" + target;
  }
  return ELOOP;
}

}  // namespace foxtone
