#include "platform/posix/sound/sound_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/path_names.h"
#include "platform/posix/files/symlinks.h"

namespace foxtone {
namespace {

// The largest plain WAV's data chunk: its 32-bit RIFF size must hold the header too.
constexpr std::int64_t kMaxPlainWavSamples = (0xFFFFFFFFll - 1024) / 2;
constexpr int kMaxTemporaryNameTries = 100;
constexpr std::string_view kTemporarySuffix = ".foxtone-render";

int LibraryFormat(SoundFileFormat format, std::int64_t expectedSamples) {
  switch (format) {
    case SoundFileFormat::Wav:
      return (expectedSamples > kMaxPlainWavSamples ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
             SF_FORMAT_PCM_16;
    case SoundFileFormat::Flac:
      return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SoundFileFormat::Ogg:
      return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFileFormat::Opus:
      return SF_FORMAT_OGG | SF_FORMAT_OPUS;
  }
  return 0;
}

// ".BASE.PID-SERIAL.foxtone-render" in `directory`.
std::string TemporaryName(const std::string& directory, const std::string& base) {
  static std::atomic<unsigned> serial{0};
  return directory + "/." + base + "." + std::to_string(getpid()) + "-" +
         std::to_string(serial.fetch_add(1)) + std::string(kTemporarySuffix);
}

bool IsTemporaryName(std::string_view entry) {
  return entry.size() > 1 + kTemporarySuffix.size() && entry.starts_with('.') &&
         entry.ends_with(kTemporarySuffix);
}

// Removes the temporary files that dead writers left in `directory`. A living writer holds its
// file's lock, and its file stays.
void RemoveLeftovers(const std::string& directory) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return;
  const int directoryFd = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    const int fd =
        openat(directoryFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    // The writer may have given the file its final name between the open and the lock.
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(directoryFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      unlinkat(directoryFd, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(listing);
}

SNDFILE* AsFile(void* file) { return static_cast<SNDFILE*>(file); }

// The open writer's named temporary file, for the emergency action: a fixed buffer, since a
// signal handler may not allocate; set before the name exists, cleared once it is gone.
char gTemporary[4096];
std::atomic<bool> gHaveTemporary{false};

}  // namespace

SoundFileWriter::SoundFileWriter(const std::string& path, SoundFileFormat format, int sampleRate,
                                 std::int64_t expectedSamples, SoundFileOptions options)
    : path_(path == kStandardOutputName ? "standard output" : path) {
  gHaveTemporary.store(false);
  try {
    Open(path, format, sampleRate, expectedSamples, options);
  } catch (...) {
    Release();
    throw;
  }
}

void SoundFileWriter::Open(const std::string& path, SoundFileFormat format, int sampleRate,
                           std::int64_t expectedSamples, SoundFileOptions options) {
  struct stat there {};
  if (path == kStandardOutputName) {
    OpenStream(path, true);
  } else if (stat(path.c_str(), &there) == 0) {
    if (S_ISDIR(there.st_mode)) Fail(std::strerror(EISDIR));
    // A rename would put a regular file where the FIFO or the device was.
    if (!S_ISREG(there.st_mode)) OpenStream(path, false);
  } else if (errno != ENOENT) {
    FailWithErrno();
  }

  if (!stream_) {
    target_ = path;
    if (const int error = ResolveSymlinks(target_)) Fail(std::strerror(error));
    struct stat old {};
    if (lstat(target_.c_str(), &old) == 0) {
      if (!S_ISREG(old.st_mode)) Fail("changed while it was opened");
      if (options.existing != ExistingFile::Overwrite) throw FileExistsError(path);
      replace_ = true;
    } else if (errno != ENOENT) {
      FailWithErrno();
    }
    directory_ = DirectoryOf(target_);
    RemoveLeftovers(directory_);
    OpenTemporary(options.namedTemporary);
    // The old file's permission bits; a new one has the umask's, from the open.
    if (replace_ && fchmod(fd_, old.st_mode & 07777) != 0) FailWithErrno();
  }
  OpenLibrary(format, sampleRate, expectedSamples);
}

SoundFileWriter::~SoundFileWriter() { Release(); }

void SoundFileWriter::Release() {
  if (file_ != nullptr) sf_close(AsFile(file_));
  file_ = nullptr;
  ForgetTemporary();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void SoundFileWriter::EmergencyRemoveTemporary() {
  if (gHaveTemporary.exchange(false)) unlink(gTemporary);
}

void SoundFileWriter::Fail(const std::string& why) const {
  throw std::runtime_error("cannot write " + path_ + ": " + why);
}

void SoundFileWriter::FailWithErrno() const { Fail(std::strerror(errno)); }

void SoundFileWriter::OpenStream(const std::string& path, bool standardOutput) {
  stream_ = true;
  if (standardOutput) {
    fd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0) FailWithErrno();
  } else {
    // Not waiting for a reader of a FIFO: that would hang here, deaf to signals.
    fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      if (errno == ENXIO) Fail("nothing reads from it");
      FailWithErrno();
    }
    const int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) FailWithErrno();
  }
  if (isatty(fd_) == 1) Fail("it is a terminal");
}

void SoundFileWriter::OpenTemporary(bool named) {
  // An unnamed file can be named later only through /proc.
  if (!named && access("/proc/self/fd", X_OK) == 0) {
    fd_ = open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) FailWithErrno();
  }
  for (int attempt = 0; fd_ < 0 && attempt < kMaxTemporaryNameTries; ++attempt) {
    const std::string name = TemporaryName(directory_, BaseNameOf(target_));
    if (name.size() >= sizeof gTemporary) Fail(std::strerror(ENAMETOOLONG));
    std::memcpy(gTemporary, name.c_str(), name.size() + 1);
    fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      gHaveTemporary.store(true);
      temporary_ = name;
    } else if (errno != EEXIST) {
      FailWithErrno();
    }
  }
  if (fd_ < 0) Fail(std::strerror(EEXIST));
  // Held until the file has its name or is gone, so that no other writer takes it for a dead
  // one's. A file system without locks leaves the file at risk only from a writer starting at
  // that moment, which makes this one fail.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
    FailWithErrno();
  }
}

void SoundFileWriter::OpenLibrary(SoundFileFormat format, int sampleRate,
                                  std::int64_t expectedSamples) {
  struct stat opened {};
  if (fstat(fd_, &opened) != 0) FailWithErrno();
  if (format == SoundFileFormat::Wav && (S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode))) {
    Fail(
        "a WAV file cannot go into a pipe, its sizes are written last: give --format flac, ogg "
        "or opus");
  }
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = LibraryFormat(format, expectedSamples);
  file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) Fail(sf_strerror(nullptr));
}

void SoundFileWriter::Write(std::span<const std::int16_t> samples) {
  const auto count = static_cast<sf_count_t>(samples.size());
  errno = 0;
  if (sf_write_short(AsFile(file_), samples.data(), count) != count) {
    const int error = errno;
    Fail(error != 0 ? std::strerror(error) : sf_strerror(AsFile(file_)));
  }
}

void SoundFileWriter::ForgetTemporary() {
  if (temporary_.empty()) return;
  gHaveTemporary.store(false);
  unlink(temporary_.c_str());
  temporary_.clear();
}

void SoundFileWriter::NameTemporary() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < kMaxTemporaryNameTries; ++attempt) {
    const std::string name = TemporaryName(directory_, BaseNameOf(target_));
    if (name.size() >= sizeof gTemporary) Fail(std::strerror(ENAMETOOLONG));
    std::memcpy(gTemporary, name.c_str(), name.size() + 1);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      gHaveTemporary.store(true);
      temporary_ = name;
      return;
    }
    if (errno != EEXIST) FailWithErrno();
  }
  Fail(std::strerror(EEXIST));
}

void SoundFileWriter::MoveIntoPlace() {
  if (temporary_.empty()) {
    if (!replace_) {
      // Linked in under its name at once, unless a file took the name meanwhile.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return;
      }
      if (errno == EEXIST) throw FileExistsError(path_);
      FailWithErrno();
    }
    // Only a rename replaces a file in one step, and only a name can be renamed.
    NameTemporary();
  }
  // The emergency action may still remove the temporary name while it is moved: once moved, the
  // name is gone and the removal does nothing.
  int error = 0;
  if (replace_) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
  } else if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) !=
             0) {
    error = errno;
    // A file system that cannot rename without replacing can still make a second name.
    if ((error == EINVAL || error == ENOSYS) && link(temporary_.c_str(), target_.c_str()) == 0) {
      error = 0;
      unlink(temporary_.c_str());
    } else if (error == EINVAL || error == ENOSYS) {
      error = errno;
    }
  }
  if (error == EEXIST) throw FileExistsError(path_);
  if (error != 0) Fail(std::strerror(error));
  gHaveTemporary.store(false);
  temporary_.clear();
}

std::optional<std::uint64_t> SoundFileWriter::Commit() {
  try {
    return Finish();
  } catch (...) {
    Release();
    throw;
  }
}

std::optional<std::uint64_t> SoundFileWriter::Finish() {
  errno = 0;
  const int closed = sf_close(AsFile(file_));
  file_ = nullptr;
  if (closed != 0) Fail(errno != 0 ? std::strerror(errno) : sf_error_number(closed));
  struct stat written {};
  if (fstat(fd_, &written) != 0) FailWithErrno();
  // A pipe or a device cannot be synced, and has no size of its own.
  const bool regular = S_ISREG(written.st_mode);
  if (regular && fsync(fd_) != 0) FailWithErrno();
  if (!stream_) MoveIntoPlace();
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) FailWithErrno();
  if (!stream_) {
    const int directory = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
      fsync(directory);
      close(directory);
    }
  }
  if (!regular) return std::nullopt;
  return static_cast<std::uint64_t>(written.st_size);
}

}  // namespace foxtone
