#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

namespace foxtone {

namespace {

// Owns one descriptor, so that no path out of a function leaves a file open.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  // Closes now and gives close's own error: some file systems report a failed write only here.
  int Close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Removes a temporary file unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& Path() const { return path_; }
  void Commit() { committed_ = true; }

 private:
  std::string path_;
  bool committed_ = false;
};

constexpr int kMaxSymlinkHops = 40;  // the kernel's own limit
constexpr int kMaxTemporaryNameTries = 100;

SaveResult Failure(std::string_view what, std::string_view name, int error) {
  std::string reason{what};
  reason.append(" ").append(name).append(": ").append(std::generic_category().message(error));
  return {false, std::move(reason)};
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symlinks from `path` to the path that really holds the file, so that a save replaces
// the link's target and keeps the link. The file itself may be missing (a dangling link): its
// path is the result. Returns 0 or an errno value.
int ResolveSymlinks(std::string& path) {
  for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISLNK(status.st_mode)) return 0;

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
    path = target.starts_with('/') ? target : DirectoryOf(path) + "/" + target;
  }
  return ELOOP;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

int SyncDirectory(const std::string& directory) {
  FileDescriptor fd{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!fd.IsOpen()) return errno;
  // Some file systems cannot sync a directory at all; the rename is as durable as they get.
  if (::fsync(fd.Get()) != 0 && errno != EINVAL) return errno;
  return fd.Close();
}

}  // namespace

PosixFiles::PosixFiles(std::string directory) : directory_(std::move(directory)) {}

std::string PosixFiles::PathOf(std::string_view name) const {
  std::string path = directory_;
  path.append("/").append(name);
  return path;
}

std::optional<std::string> PosixFiles::ReadFile(std::string_view name, std::size_t maxBytes) {
  // O_NONBLOCK: a FIFO under the file's name must not hang the program in open or read.
  FileDescriptor fd{::open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (!fd.IsOpen()) return std::nullopt;

  std::string bytes;
  struct stat status {};
  if (::fstat(fd.Get(), &status) == 0 && S_ISREG(status.st_mode)) {
    bytes.reserve(std::min(static_cast<std::size_t>(status.st_size), maxBytes));
  }
  char chunk[64 * 1024];
  while (bytes.size() < maxBytes) {
    const ssize_t count = ::read(fd.Get(), chunk, std::min(sizeof chunk, maxBytes - bytes.size()));
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // a directory under the file's name ends here too (EISDIR)
    }
    if (count == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  return bytes;
}

SaveResult PosixFiles::CreateIfMissing(std::string_view name) {
  std::string path = PathOf(name);
  if (const int error = ResolveSymlinks(path)) return Failure("cannot create", name, error);
  FileDescriptor fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)};
  if (!fd.IsOpen()) return errno == EEXIST ? SaveResult{} : Failure("cannot create", name, errno);
  if (const int error = fd.Close()) return Failure("cannot create", name, error);
  return {};
}

SaveResult PosixFiles::ReplaceFile(std::string_view name, std::string_view bytes) {
  constexpr std::string_view kWhat = "cannot write";
  std::string path = PathOf(name);
  if (const int error = ResolveSymlinks(path)) return Failure(kWhat, name, error);

  struct stat old {};
  const bool hadOld = ::stat(path.c_str(), &old) == 0;
  if (!hadOld && errno != ENOENT) return Failure(kWhat, name, errno);
  // A file its owner made read-only stays as it is, as it would when opened for writing; the
  // rename alone would replace it, since only the directory's permissions govern that.
  if (hadOld && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return Failure(kWhat, name, errno);
  }

  // The temporary file lies beside the target, so that the rename never crosses file systems.
  static std::atomic<unsigned> serial{0};
  const std::string directory = DirectoryOf(path);
  const std::string prefix = directory + "/." + BaseNameOf(path) + "." + std::to_string(::getpid());
  std::string temporaryPath;
  int fdNumber = -1;
  for (int attempt = 0; fdNumber < 0; ++attempt) {
    temporaryPath = prefix + "." + std::to_string(serial.fetch_add(1)) + ".tmp";
    // 0666 so that a new file gets the umask's permissions, as any newly created file does.
    fdNumber = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fdNumber < 0 && (errno != EEXIST || attempt + 1 >= kMaxTemporaryNameTries)) {
      return Failure(kWhat, name, errno);
    }
  }
  FileDescriptor fd{fdNumber};
  TemporaryFile temporary{temporaryPath};

  if (const int error = WriteAll(fd.Get(), bytes)) return Failure(kWhat, name, error);
  if (hadOld && ::fchmod(fd.Get(), old.st_mode & 07777) != 0) return Failure(kWhat, name, errno);
  if (::fsync(fd.Get()) != 0) return Failure(kWhat, name, errno);
  if (const int error = fd.Close()) return Failure(kWhat, name, error);
  if (::rename(temporary.Path().c_str(), path.c_str()) != 0) return Failure(kWhat, name, errno);
  temporary.Commit();
  // The new content is in place now; a failure here only means it may not survive a crash.
  if (const int error = SyncDirectory(directory)) return Failure(kWhat, name, error);
  return {};
}

void PosixFiles::SyncAll() { ::sync(); }

}  // namespace foxtone
