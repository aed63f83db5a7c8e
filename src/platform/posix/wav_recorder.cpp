#include "platform/posix/wav_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/posix/signals.h"

namespace foxtone {
namespace {

// The recording a crash signal finalizes: its descriptor and its size counter. A signal handler
// may read them at any moment, so both are lock-free atomics.
std::atomic<int> gEmergencyFd{-1};
std::atomic<const std::atomic<std::uint32_t>*> gEmergencyBytes{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

void PutLittleEndian(unsigned char* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The RIFF size at offset 4 and the data size at offset 40. Only pwrite: safe in a handler.
bool WriteSizes(int fd, std::uint32_t dataBytes) {
  unsigned char riff[4];
  unsigned char data[4];
  PutLittleEndian(riff, dataBytes + static_cast<std::uint32_t>(WavRecorder::kHeaderBytes - 8), 4);
  PutLittleEndian(data, dataBytes, 4);
  return pwrite(fd, riff, sizeof riff, 4) == static_cast<ssize_t>(sizeof riff) &&
         pwrite(fd, data, sizeof data, 40) == static_cast<ssize_t>(sizeof data);
}

std::array<unsigned char, WavRecorder::kHeaderBytes> Header(int sampleRate) {
  std::array<unsigned char, WavRecorder::kHeaderBytes> h{};
  const auto rate = static_cast<std::uint32_t>(sampleRate);
  std::memcpy(&h[0], "RIFF", 4);
  PutLittleEndian(&h[4], static_cast<std::uint32_t>(WavRecorder::kHeaderBytes - 8), 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  PutLittleEndian(&h[16], 16, 4);        // fmt chunk size
  PutLittleEndian(&h[20], 1, 2);         // PCM
  PutLittleEndian(&h[22], 1, 2);         // mono
  PutLittleEndian(&h[24], rate, 4);      // frames per second
  PutLittleEndian(&h[28], rate * 2, 4);  // bytes per second
  PutLittleEndian(&h[32], 2, 2);         // bytes per frame
  PutLittleEndian(&h[34], 16, 2);        // bits per sample
  std::memcpy(&h[36], "data", 4);
  PutLittleEndian(&h[40], 0, 4);
  return h;
}

bool WriteAll(int fd, const void* bytes, std::size_t count) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    const ssize_t n = write(fd, at, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::int16_t ToInt16Sample(float sample) {
  // The comparisons are written so that NaN ends as 0 rather than undefined behaviour.
  const float scaled = sample * 32768.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  if (!(scaled == scaled)) return 0;
  return static_cast<std::int16_t>(std::nearbyint(scaled));
}

WavRecorder::WavRecorder(const std::string& path, int sampleRate) : path_(path) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    throw std::runtime_error("Cannot create recording " + path + ": " + std::strerror(errno));
  }
  const auto header = Header(sampleRate);
  if (!WriteAll(fd_, header.data(), header.size())) {
    const int error = errno;
    close(fd_);
    fd_ = -1;
    throw std::runtime_error("Cannot write recording " + path + ": " + std::strerror(error));
  }
  static std::once_flag registered;
  std::call_once(registered, [] { AddEmergencyAction(&WavRecorder::EmergencyUpdateHeader); });
  gEmergencyBytes.store(&dataBytes_);
  gEmergencyFd.store(fd_);
}

WavRecorder::~WavRecorder() { Finalize(); }

bool WavRecorder::Append(std::span<const std::int16_t> samples) {
  const std::uint32_t used = dataBytes_.load();
  std::size_t count = samples.size();
  if (fd_ < 0 || writeError_ != 0) count = 0;
  count = std::min<std::size_t>(count, (kMaxDataBytes - used) / 2);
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
  dataBytes_.store(used + static_cast<std::uint32_t>(count * 2));
  return count == samples.size();
}

void WavRecorder::UpdateHeader() {
  if (fd_ >= 0 && !WriteSizes(fd_, dataBytes_.load()) && writeError_ == 0) writeError_ = errno;
}

void WavRecorder::Finalize() {
  if (fd_ < 0) return;
  if (gEmergencyFd.load() == fd_) {
    gEmergencyFd.store(-1);
    gEmergencyBytes.store(nullptr);
  }
  UpdateHeader();
  close(fd_);
  fd_ = -1;
}

void WavRecorder::EmergencyUpdateHeader() {
  const int fd = gEmergencyFd.load();
  const std::atomic<std::uint32_t>* bytes = gEmergencyBytes.load();
  if (fd >= 0 && bytes != nullptr) WriteSizes(fd, bytes->load());
}

}  // namespace foxtone
