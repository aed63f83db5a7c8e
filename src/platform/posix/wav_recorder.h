#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

namespace foxtone {

// The fixed rule from synthesis samples to 16-bit PCM: x times 32768, rounded to the nearest
// integer (halves to even), clamped to -32768..32767. Both the device and the recording use it,
// so a recording is predictable from the synthesis bit for bit.
std::int16_t ToInt16Sample(float sample);

// A 16-bit mono PCM WAV file written as the stream goes. The header's sizes are brought up to
// date by UpdateHeader (the owner calls it at least once a second), so a recording cut short by
// a kill stays readable; Finalize and the emergency action bring them up to date at the end.
class WavRecorder {
 public:
  static constexpr std::size_t kHeaderBytes = 44;
  // The data chunk's size field is 32 bits: beyond this the file would be unreadable, so the
  // recording stops growing there (about 12.4 hours at 48 kHz).
  static constexpr std::uint32_t kMaxDataBytes = 0xFFFFFFFFu - (kHeaderBytes - 8) - 1;

  // Creates (or truncates) `path` and writes a header for an empty recording. Throws
  // std::runtime_error naming the file and the reason when it cannot.
  WavRecorder(const std::string& path, int sampleRate);
  ~WavRecorder();
  WavRecorder(const WavRecorder&) = delete;
  WavRecorder& operator=(const WavRecorder&) = delete;

  // Appends samples to the data chunk. Returns false once the file is full or a write failed;
  // the samples not written are counted in DroppedSamples.
  bool Append(std::span<const std::int16_t> samples);
  // Writes the current sizes into the header.
  void UpdateHeader();
  // Brings the header up to date and closes the file. Idempotent.
  void Finalize();

  std::int64_t SamplesWritten() const { return dataBytes_.load() / 2; }
  std::int64_t DroppedSamples() const { return droppedSamples_; }
  // The first write error (an errno value), 0 while none happened.
  int WriteError() const { return writeError_; }

  // Async-signal-safe: writes the sizes of the recording open at the moment into its header.
  // Meant for a crash signal's emergency actions.
  static void EmergencyUpdateHeader();

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<std::uint32_t> dataBytes_{0};
  std::int64_t droppedSamples_ = 0;
  int writeError_ = 0;
};

}  // namespace foxtone
