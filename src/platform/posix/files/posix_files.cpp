#include "platform/posix/files/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/path_names.h"
#include "platform/posix/files/symlinks.h"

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
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and gives close's own error: some file systems report a failed write only here.
  int Close() {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// A write past the file-size limit (ulimit -f) raises SIGXFSZ, whose default ends the program.
// While a file is saved the signal is ignored, so the write fails with EFBIG instead and the
// save is refused like any other failed write, the old text kept.
class FileSizeSignalIgnored {
 public:
  FileSizeSignalIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ = ::sigaction(SIGXFSZ, &ignore, &previous_) == 0;
  }
  ~FileSizeSignalIgnored() {
    if (saved_) ::sigaction(SIGXFSZ, &previous_, nullptr);
  }
  FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
  FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

 private:
  struct sigaction previous_ {};
  bool saved_ = false;
};

constexpr int kMaxTemporaryNameTries = 100;
// An old content up to this size is kept in memory while a file is written in place, so that a
// failed write can put it back.
constexpr std::size_t kRestoreLimitBytes = 1 << 20;
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kJournalSuffix = ".redo";

SaveResult Failure(std::string_view what, std::string_view name, int error) {
  return SaveFailure(what, name, std::generic_category().message(error));
}

int WriteAllAt(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return 0;
}

int ReadAll(int fd, std::string& bytes) {
  bytes.clear();
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t count = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(bytes.size()));
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (count == 0) return 0;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

}  // namespace

int SyncDirectory(const std::string& directory) {
  FileDescriptor fd{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (!fd.IsOpen()) return errno;
  // Some file systems cannot sync a directory at all; the rename is as durable as they get.
  if (::fsync(fd.Get()) != 0 && errno != EINVAL) return errno;
  return fd.Close();
}

namespace {

// ---- Extended attributes (ACLs among them: the kernel keeps them as system.posix_acl_*).

// The names a list call gives (listxattr and its kin), or nothing when it fails. A file system
// without extended attributes has none.
std::optional<std::vector<std::string>> AttributeNames(
    const std::function<ssize_t(char*, std::size_t)>& list) {
  std::string buffer;
  for (;;) {
    const ssize_t size = list(nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return std::vector<std::string>{};
      return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(size));
    const ssize_t got = list(buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return std::nullopt;  // ERANGE: the list grew meanwhile
  }
  std::vector<std::string> names;
  for (std::size_t start = 0; start < buffer.size();) {
    const std::size_t end = buffer.find('\0', start);
    names.push_back(buffer.substr(start, end - start));
    start = end == std::string::npos ? buffer.size() : end + 1;
  }
  return names;
}

// Gives the new file at `fd` exactly the extended attributes of the file at `path`, those it got
// from its directory (a default ACL) removed. False when that cannot be done.
bool CopyExtendedAttributes(const std::string& path, int fd) {
  const auto wanted = AttributeNames(
      [&](char* list, std::size_t size) { return ::listxattr(path.c_str(), list, size); });
  const auto present =
      AttributeNames([&](char* list, std::size_t size) { return ::flistxattr(fd, list, size); });
  if (!wanted || !present) return false;
  for (const std::string& name : *present) {
    if (std::find(wanted->begin(), wanted->end(), name) != wanted->end()) continue;
    if (::fremovexattr(fd, name.c_str()) != 0) return false;
  }
  for (const std::string& name : *wanted) {
    std::string value;
    ssize_t size = 0;
    do {
      size = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
      if (size < 0) break;
      value.resize(static_cast<std::size_t>(size));
      size = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    } while (size < 0 && errno == ERANGE);
    if (size < 0) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    value.resize(static_cast<std::size_t>(size));
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

// Gives the new file at `fd` the identity of the old one: owner and group, permission bits,
// extended attributes. Sets `kept` false where the saver may not (another user's file, a group
// the saver is not in, an attribute only a privileged user can set). Returns 0 or errno.
int KeepIdentity(int fd, const std::string& path, const struct stat& old, bool& kept) {
  kept = false;
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return errno;
  if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return 0;
  }
  // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
  if (::fchmod(fd, old.st_mode & 07777) != 0) return errno;
  kept = CopyExtendedAttributes(path, fd);
  return 0;
}

// ---- Writing into the file itself.

struct InPlaceOutcome {
  int error = 0;
  bool torn = false;  // the file holds neither the old text nor the new one
};

// Writes `bytes` over the regular file `old` at `path`, fsynced. Room for the new text is
// reserved before the first byte changes; after a failed write the old content is put back.
InPlaceOutcome WriteInPlace(const std::string& path, std::string_view bytes,
                            const struct stat& old) {
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  FileDescriptor fd{::open(path.c_str(), O_RDWR | kFlags)};
  const bool readable = fd.IsOpen();
  if (!readable && errno == EACCES) fd.Reset(::open(path.c_str(), O_WRONLY | kFlags));
  if (!fd.IsOpen()) return {errno};
  struct stat now {};
  if (::fstat(fd.Get(), &now) != 0) return {errno};
  if (!S_ISREG(now.st_mode) || now.st_dev != old.st_dev || now.st_ino != old.st_ino) {
    return {EAGAIN};  // replaced under us: another save is at work
  }

  std::optional<std::string> previous;
  if (readable && static_cast<std::size_t>(now.st_size) <= kRestoreLimitBytes) {
    std::string bytesBefore;
    if (ReadAll(fd.Get(), bytesBefore) == 0) previous = std::move(bytesBefore);
  }
  const auto size = static_cast<off_t>(bytes.size());
  if (size > now.st_size && ::fallocate(fd.Get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    return {errno};  // nothing written yet
  }

  int error = WriteAllAt(fd.Get(), bytes, 0);
  if (error == 0 && ::ftruncate(fd.Get(), size) != 0) error = errno;
  if (error == 0 && ::fsync(fd.Get()) != 0) error = errno;
  if (error == 0) return {fd.Close()};

  const bool restored = previous && WriteAllAt(fd.Get(), *previous, 0) == 0 &&
                        ::ftruncate(fd.Get(), static_cast<off_t>(previous->size())) == 0 &&
                        ::fsync(fd.Get()) == 0;
  return {error, !restored};
}

// ---- The temporary file.

std::string LeftoverPath(const std::string& directory, const std::string& base, unsigned serial,
                         std::string_view suffix) {
  std::string path =
      directory + "/." + base + "." + std::to_string(::getpid()) + "." + std::to_string(serial);
  path.append(suffix);
  return path;
}

// ".BASE.PID.SERIAL.tmp" or ".BASE.PID.SERIAL.redo": the suffix; anything else: empty.
std::string_view LeftoverSuffix(std::string_view entry, std::string_view base) {
  if (!entry.starts_with('.') || entry.substr(1, base.size()) != base) return {};
  std::string_view rest = entry.substr(1 + base.size());
  for (int number = 0; number < 2; ++number) {
    if (!rest.starts_with('.')) return {};
    rest.remove_prefix(1);
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0) return {};
    rest.remove_prefix(digits);
  }
  return rest == kTemporarySuffix || rest == kJournalSuffix ? rest : std::string_view{};
}

// The new text on its way to disk, beside the file it is for. Unnamed (O_TMPFILE) while it is
// written where the file system allows, so that a crash then leaves nothing; locked from its
// creation to its end, so that nobody takes it for a dead writer's. Removed at the end unless
// committed.
class TemporaryFile {
 public:
  TemporaryFile(std::string directory, std::string base)
      : directory_(std::move(directory)), base_(std::move(base)) {}
  ~TemporaryFile() {
    if (!path_.empty() && !committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Returns 0 or errno.
  int Create() {
    // 0666 so that a new file gets the umask's permissions, as any newly created file does.
    // An unnamed file can be named later only through /proc.
    if (::access("/proc/self/fd", X_OK) == 0) {
      fd_.Reset(::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
      if (fd_.IsOpen()) return Lock();
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    for (int attempt = 0; attempt < kMaxTemporaryNameTries; ++attempt) {
      std::string path = LeftoverPath(directory_, base_, NextSerial(), kTemporarySuffix);
      fd_.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
      if (fd_.IsOpen()) {
        path_ = std::move(path);
        return Lock();
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }

  // Gives the file a name ending in `suffix`. Returns 0 or errno.
  int Name(std::string_view suffix) {
    if (!path_.empty() && path_.ends_with(suffix)) return 0;
    for (int attempt = 0; attempt < kMaxTemporaryNameTries; ++attempt) {
      std::string path = LeftoverPath(directory_, base_, NextSerial(), suffix);
      if (path_.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
          if (errno == EEXIST) continue;
          return errno;
        }
      } else {
        struct stat taken {};
        if (::lstat(path.c_str(), &taken) == 0) continue;
        if (::rename(path_.c_str(), path.c_str()) != 0) return errno;
      }
      path_ = std::move(path);
      return 0;
    }
    return EEXIST;
  }

  void Commit() { committed_ = true; }

 private:
  static unsigned NextSerial() {
    static std::atomic<unsigned> serial{0};
    return serial.fetch_add(1);
  }

  int Lock() {
    // Without a lock (a file system that has none) the file is only at risk from a cleaner
    // running at the same moment, which makes this save fail; it is never lost.
    if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
      return errno;
    }
    return 0;
  }

  std::string directory_;
  std::string base_;
  FileDescriptor fd_;
  std::string path_;  // empty while unnamed
  bool committed_ = false;
};

// Clears what dead writers left beside `directory`/`base`: a copy of a text that was being
// written into the file itself is written there again, then removed; a temporary file is
// removed. Files of writers still at work are locked and stay, and so does any other name.
void RemoveLeftovers(const std::string& directory, const std::string& base) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return;
  const int directoryFd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view suffix = LeftoverSuffix(entry->d_name, base);
    if (suffix.empty()) continue;
    FileDescriptor fd{
        ::openat(directoryFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (!fd.IsOpen()) continue;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is at work
    // The writer may have finished with the name between the open and the lock.
    if (::fstatat(directoryFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
      continue;
    }
    if (suffix == kJournalSuffix) {
      const std::string target = directory + "/" + base;
      std::string text;
      struct stat status {};
      if (ReadAll(fd.Get(), text) != 0) continue;
      if (::lstat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          WriteInPlace(target, text, status).error != 0) {
        continue;  // tried again next time
      }
    }
    ::unlinkat(directoryFd, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

PosixFiles::PosixFiles(std::string directory, DirectorySync syncDirectory)
    : directory_(std::move(directory)), syncDirectory_(syncDirectory) {}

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
  const FileSizeSignalIgnored fileSizeSignal;
  std::string path = PathOf(name);
  if (const int error = ResolveSymlinks(path)) return Failure(kWhat, name, error);
  // The temporary file lies beside the target, so that the rename never crosses file systems.
  const std::string directory = DirectoryOf(path);
  RemoveLeftovers(directory, BaseNameOf(path));

  struct stat old {};
  const bool hadOld = ::lstat(path.c_str(), &old) == 0;
  if (!hadOld && errno != ENOENT) return Failure(kWhat, name, errno);
  if (hadOld) {
    // A rename would put a regular file where a FIFO or a device node was.
    if (S_ISDIR(old.st_mode)) return Failure(kWhat, name, EISDIR);
    if (!S_ISREG(old.st_mode)) return SaveFailure(kWhat, name, kNotRegularFile);
    // A file its owner made read-only stays as it is, as it would when opened for writing; the
    // rename alone would replace it, since only the directory's permissions govern that.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      return Failure(kWhat, name, errno);
    }
  }
  const auto inPlaceResult = [&](const InPlaceOutcome& outcome) {
    return outcome.error == 0 ? SaveResult{} : Failure(kWhat, name, outcome.error);
  };

  TemporaryFile temporary(directory, BaseNameOf(path));
  if (const int error = temporary.Create()) {
    // No new name can be made in this directory, but the file's own permissions allow writing.
    if (hadOld && (error == EACCES || error == EPERM)) {
      return inPlaceResult(WriteInPlace(path, bytes, old));
    }
    return Failure(kWhat, name, error);
  }
  if (const int error = WriteAllAt(temporary.Fd(), bytes, 0)) return Failure(kWhat, name, error);
  bool identityKept = true;
  if (hadOld) {
    if (const int error = KeepIdentity(temporary.Fd(), path, old, identityKept)) {
      return Failure(kWhat, name, error);
    }
  }
  if (::fsync(temporary.Fd()) != 0) return Failure(kWhat, name, errno);

  if (identityKept && (!hadOld || old.st_nlink == 1)) {
    if (const int error = temporary.Name(kTemporarySuffix)) return Failure(kWhat, name, error);
    if (::rename(temporary.Path().c_str(), path.c_str()) != 0) return Failure(kWhat, name, errno);
    temporary.Commit();
    // The new content is in place now; a failure here only means it may not survive a crash.
    if (const int error = syncDirectory_(directory)) {
      return SavedNotFlushed(name, std::generic_category().message(error));
    }
    return {};
  }

  // Every name of the file, its owner and its attributes stay only if the text goes into the
  // file itself. The copy on disk beside it lets the next start finish that write after a crash.
  if (::fchmod(temporary.Fd(), 0600) != 0) return Failure(kWhat, name, errno);
  if (const int error = temporary.Name(kJournalSuffix)) return Failure(kWhat, name, error);
  if (const int error = syncDirectory_(directory)) return Failure(kWhat, name, error);
  const InPlaceOutcome outcome = WriteInPlace(path, bytes, old);
  if (outcome.torn) temporary.Commit();  // the copy stays for the next start to finish
  return inPlaceResult(outcome);
}

void PosixFiles::RecoverFile(std::string_view name) {
  const FileSizeSignalIgnored fileSizeSignal;  // an unfinished save may be finished here
  std::string path = PathOf(name);
  if (ResolveSymlinks(path) != 0) return;
  RemoveLeftovers(DirectoryOf(path), BaseNameOf(path));
}

void PosixFiles::SyncAll() { ::sync(); }

}  // namespace foxtone
