#include "platform/posix/sound/wav_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/posix/process/signals.h"
#include "platform/posix/process/write_all.h"

namespace foxtone {
namespace {

// The recording a crash signal finalizes. A signal handler may read it at any moment, so it is
// published through one lock-free atomic pointer, and the recorder's size counter is lock-free.
std::atomic<const WavRecorder*> gEmergencyRecorder{nullptr};
static_assert(std::atomic<const WavRecorder*>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// Where the header's fields lie.
constexpr std::size_t kRiffIdAt = 0;
constexpr std::size_t kRiffSizeAt = 4;
constexpr std::size_t kJunkAt = 12;  // becomes ds64
constexpr std::size_t kDs64PayloadAt = kJunkAt + 8;
constexpr std::size_t kDs64PayloadBytes = 28;
constexpr std::size_t kFmtAt = kDs64PayloadAt + kDs64PayloadBytes;
constexpr std::size_t kDataSizeAt = kFmtAt + 24 + 4;
static_assert(kDataSizeAt + 4 == WavRecorder::kHeaderBytes);
constexpr std::uint32_t kSizeInDs64 = 0xFFFFFFFFu;

void PutLittleEndian(unsigned char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutTag(unsigned char* at, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(tag[i]);
}

// Opens `path` with `flags` only where that overwrites nothing: a new file, or what is no
// regular file (refused by the caller). Throws FileExistsError for a regular file; -1 and errno
// for the rest.
int OpenNew(const std::string& path, int flags) {
  const int created = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
  if (created >= 0 || errno != EEXIST) return created;
  // The name is taken, perhaps by a symlink: the file behind it decides.
  const int fd = open(path.c_str(), flags);
  if (fd < 0) {
    // A dangling symlink: its target is created.
    return errno == ENOENT ? open(path.c_str(), flags | O_CREAT, 0666) : -1;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode)) {
    const int error = errno;
    close(fd);
    if (S_ISREG(opened.st_mode)) throw FileExistsError(path);
    errno = error;
    return -1;
  }
  return fd;
}

// Says what the target is instead of the file system's word for a FIFO nobody reads.
std::string NotRegular(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
    return "it is a FIFO, not a regular file";
  }
  return "it is not a regular file";
}

}  // namespace

WavRecorder::WavRecorder(const std::string& path, int sampleRate, ExistingFile existing,
                         std::uint64_t maxPlainDataBytes)
    : path_(path), maxPlainDataBytes_(std::min(maxPlainDataBytes, kMaxPlainDataBytes)) {
  const auto rate = static_cast<std::uint32_t>(sampleRate);
  Header& h = emptyHeader_;
  PutTag(&h[kRiffIdAt], "RIFF");
  PutLittleEndian(&h[kRiffSizeAt], kHeaderBytes - 8, 4);
  PutTag(&h[8], "WAVE");
  // Readers skip JUNK; its payload is exactly ds64's, so the switch to RF64 only renames it.
  PutTag(&h[kJunkAt], "JUNK");
  PutLittleEndian(&h[kJunkAt + 4], kDs64PayloadBytes, 4);
  PutTag(&h[kFmtAt], "fmt ");
  PutLittleEndian(&h[kFmtAt + 4], 16, 4);         // fmt chunk size
  PutLittleEndian(&h[kFmtAt + 8], 1, 2);          // PCM
  PutLittleEndian(&h[kFmtAt + 10], 1, 2);         // mono
  PutLittleEndian(&h[kFmtAt + 12], rate, 4);      // frames per second
  PutLittleEndian(&h[kFmtAt + 16], rate * 2, 4);  // bytes per second
  PutLittleEndian(&h[kFmtAt + 20], 2, 2);         // bytes per frame
  PutLittleEndian(&h[kFmtAt + 22], 16, 2);        // bits per sample
  PutTag(&h[kDataSizeAt - 4], "data");

  // Without O_NONBLOCK a FIFO with no reader would hold the start in open() for good, and a
  // signal would only restart it. Only a regular file can be recorded into: the header is
  // rewritten in place.
  constexpr int kFlags = O_WRONLY | O_CLOEXEC | O_NONBLOCK;
  fd_ = existing == ExistingFile::Overwrite ? open(path.c_str(), kFlags | O_CREAT | O_TRUNC, 0666)
                                            : OpenNew(path, kFlags);
  if (fd_ < 0) {
    // A FIFO with no reader, or a device that is not there.
    const std::string why =
        errno == ENXIO ? NotRegular(path) : std::string("open: ") + std::strerror(errno);
    throw std::runtime_error("cannot create the recording '" + path + "': " + why);
  }
  struct stat status {};
  std::string refused;
  if (fstat(fd_, &status) != 0) {
    refused = std::string("fstat: ") + std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    refused = NotRegular(path);
  } else if (const int flags = fcntl(fd_, F_GETFL);
             flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    refused = std::string("fcntl: ") + std::strerror(errno);
  }
  if (!refused.empty()) {
    close(fd_);
    fd_ = -1;
    throw std::runtime_error("cannot create the recording '" + path + "': " + refused);
  }
  if (!WriteAll(fd_, h.data(), h.size())) {
    const int error = errno;
    close(fd_);
    fd_ = -1;
    throw std::runtime_error("cannot write the recording '" + path + "': " + std::strerror(error));
  }
  static std::once_flag registered;
  std::call_once(registered, [] { AddEmergencyAction(&WavRecorder::EmergencyUpdateHeader); });
  gEmergencyRecorder.store(this);
}

WavRecorder::~WavRecorder() { Finalize(); }

bool WavRecorder::Append(std::span<const std::int16_t> samples) {
  const std::size_t count = fd_ < 0 || writeError_ != 0 ? 0 : samples.size();
  droppedSamples_ += static_cast<std::int64_t>(samples.size() - count);
  if (count == 0) return samples.empty();

  // WAV is little-endian; so is every machine this runs on, but say it rather than assume it.
  static_assert(std::endian::native == std::endian::little);
  if (!WriteAll(fd_, samples.data(), count * 2)) {
    // Whatever part of this block reached the file is left beyond the data size: readers ignore it.
    writeError_ = errno;
    droppedSamples_ += static_cast<std::int64_t>(count);
    return false;
  }
  dataBytes_.fetch_add(count * 2);
  return true;
}

bool WavRecorder::WriteHeader(int fd, const Header& empty, std::uint64_t dataBytes,
                              std::uint64_t maxPlainDataBytes) {
  Header h = empty;
  const std::uint64_t riffBytes = dataBytes + (kHeaderBytes - 8);
  if (dataBytes <= maxPlainDataBytes) {
    PutLittleEndian(&h[kRiffSizeAt], riffBytes, 4);
    PutLittleEndian(&h[kDataSizeAt], dataBytes, 4);
  } else {
    PutTag(&h[kRiffIdAt], "RF64");
    PutLittleEndian(&h[kRiffSizeAt], kSizeInDs64, 4);
    PutTag(&h[kJunkAt], "ds64");
    PutLittleEndian(&h[kDs64PayloadAt], riffBytes, 8);
    PutLittleEndian(&h[kDs64PayloadAt + 8], dataBytes, 8);
    PutLittleEndian(&h[kDs64PayloadAt + 16], dataBytes / 2, 8);  // frames: mono, 2 bytes each
    // The table of other chunks' 64-bit sizes stays empty.
    PutLittleEndian(&h[kDataSizeAt], kSizeInDs64, 4);
  }
  // One write for the whole header, so a kill never leaves it half turned into RF64.
  return pwrite(fd, h.data(), h.size(), 0) == static_cast<ssize_t>(h.size());
}

void WavRecorder::UpdateHeader() {
  if (fd_ >= 0 && !WriteHeader(fd_, emptyHeader_, dataBytes_.load(), maxPlainDataBytes_) &&
      writeError_ == 0) {
    writeError_ = errno;
  }
}

void WavRecorder::Finalize() {
  if (fd_ < 0) return;
  const WavRecorder* self = this;
  gEmergencyRecorder.compare_exchange_strong(self, nullptr);
  UpdateHeader();
  close(fd_);
  fd_ = -1;
}

void WavRecorder::EmergencyUpdateHeader() {
  const WavRecorder* recorder = gEmergencyRecorder.load();
  if (recorder != nullptr && recorder->fd_ >= 0) {
    WriteHeader(recorder->fd_, recorder->emptyHeader_, recorder->dataBytes_.load(),
                recorder->maxPlainDataBytes_);
  }
}

}  // namespace foxtone
