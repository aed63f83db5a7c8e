#include "platform/posix/sound/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/path_names.h"

namespace foxtone {
namespace {

// The largest plain WAV's data chunk: its 32-bit RIFF size must hold the header too.
constexpr std::int64_t kMaxPlainWavSamples = (0xFFFFFFFFll - 1024) / 2;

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

SNDFILE* AsFile(void* file) { return static_cast<SNDFILE*>(file); }

// The open writer's temporary file, for the emergency action: a fixed buffer, since a signal
// handler may not allocate; set before the file exists, cleared before it is renamed.
char gTemporary[4096];
std::atomic<bool> gHaveTemporary{false};

}  // namespace

SoundFileWriter::SoundFileWriter(const std::string& path, SoundFileFormat format, int sampleRate,
                                 std::int64_t expectedSamples)
    : path_(path) {
  struct stat there {};
  if (stat(path.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) Fail("Is a directory");
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string pattern = DirectoryOf(path) + "/." + name + ".XXXXXX";
  if (pattern.size() >= sizeof gTemporary) Fail(std::strerror(ENAMETOOLONG));
  gHaveTemporary.store(false);
  std::memcpy(gTemporary, pattern.c_str(), pattern.size() + 1);
  // mkostemp fills the name in place, so the emergency action sees the real name once it exists.
  fd_ = mkostemp(gTemporary, O_CLOEXEC);
  if (fd_ < 0) Fail(std::strerror(errno));
  gHaveTemporary.store(true);
  temporary_ = gTemporary;
  // A new file's usual permission bits, not the temporary file's private ones.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);

  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = 1;
  info.format = LibraryFormat(format, expectedSamples);
  file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) Fail(sf_strerror(nullptr));
}

SoundFileWriter::~SoundFileWriter() {
  if (file_ != nullptr) sf_close(AsFile(file_));
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty()) {
    gHaveTemporary.store(false);
    unlink(temporary_.c_str());
  }
}

void SoundFileWriter::EmergencyRemoveTemporary() {
  if (gHaveTemporary.exchange(false)) unlink(gTemporary);
}

void SoundFileWriter::Fail(const std::string& why) {
  throw std::runtime_error("cannot write " + path_ + ": " + why);
}

void SoundFileWriter::Write(std::span<const std::int16_t> samples) {
  const auto count = static_cast<sf_count_t>(samples.size());
  errno = 0;
  if (sf_write_short(AsFile(file_), samples.data(), count) != count) {
    const int error = errno;
    Fail(error != 0 ? std::strerror(error) : sf_strerror(AsFile(file_)));
  }
}

std::uint64_t SoundFileWriter::Commit() {
  errno = 0;
  const int closed = sf_close(AsFile(file_));
  file_ = nullptr;
  if (closed != 0) Fail(errno != 0 ? std::strerror(errno) : sf_error_number(closed));
  if (fsync(fd_) != 0) Fail(std::strerror(errno));
  struct stat written {};
  if (fstat(fd_, &written) != 0) Fail(std::strerror(errno));
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail(std::strerror(errno));
  gHaveTemporary.store(false);
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    gHaveTemporary.store(true);
    Fail(std::strerror(errno));
  }
  temporary_.clear();
  const int directory = open(DirectoryOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return static_cast<std::uint64_t>(written.st_size);
}

}  // namespace foxtone
